#!/bin/sh
# Installs this build with DESTDIR into a staging folder, as a packager does,
# then uses the staged tree alone as another project would. Two parts:
#   programs  checks what lands there, then builds two small programs against
#             the staged tree (once through the CMake packages, once through
#             pkg-config) and runs them;
#   headers   compiles every installed public header on its own, through the
#             package target that installed it.
# Meant to run in the test sandbox, whose /tmp is its own.
# usage: install_test.sh PART SOURCE_DIR BUILD_DIR LIBDIR INCLUDEDIR SBINDIR SYSCONFDIR [SANITIZER_FLAGS]
set -u
part=$1
src=$2
build=$3
libdir=$4
includedir=$5
sbindir=$6
sysconfdir=$7
sanitize=${8:-}
case $part in
    programs | headers) ;;
    *) echo "install_test.sh: unknown part \"$part\" (programs, headers)" >&2; exit 2 ;;
esac
stage=/tmp/stage
root=$stage/usr
lib=$root/$libdir
work=/tmp/installed-tree-user
failures=0
check() {  # check DESCRIPTION COMMAND...
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# Whether a file names the source or the build folder.
names_trees() { grep -qF -e "$src" -e "$build" "$@"; }
# Whether a program finds every library it needs, and every library of this
# project in the staged tree (libkestmesh or libkestwifidaemon among them).
loads_staged_only() {
    ldd "$1" > /tmp/ldd.out 2>&1 || return 1
    ! grep -q "not found" /tmp/ldd.out || return 1
    ours=0
    for path in $(awk '$2 == "=>" { print $3 }' /tmp/ldd.out); do
        real=$(readlink -f "$path")
        case $real in
            "$src"/* | "$build"/*) echo "  $path comes from this build"; return 1 ;;
            "$lib"/libkestmesh.so | "$lib"/libkestwifidaemon.so) ours=1 ;;
        esac
    done
    [ "$ours" = 1 ]
}

mkdir -p "$work"
if ! DESTDIR=$stage cmake --install "$build" --prefix /usr > "$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAILED: cmake --install"
    exit 1
fi

if [ "$part" = headers ]; then
    mkdir -p "$work/headers-src"
    cp "$src/tests/install/consumer/headers.cmake" "$work/headers-src/CMakeLists.txt"
    if ! cmake -S "$work/headers-src" -B "$work/headers" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
            -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON -DKEST_INCLUDE_ROOT="$root/$includedir" \
            > "$work/headers-configure.log" 2>&1; then
        tail -40 "$work/headers-configure.log"
        echo "FAILED: the header project configures"
        exit 1
    fi
    count=$(find "$work/headers/units" -name '*.cpp' | wc -l)
    built=0
    cmake --build "$work/headers" -j "$(nproc)" -- -k 0 > "$work/headers-build.log" 2>&1 || built=$?
    # The header each failing unit includes, and the first lines of its errors.
    for unit in $(sed -n 's|^FAILED: .*/units/\([^ /]*\)\.cpp\.o *$|\1|p' "$work/headers-build.log" | sort -u); do
        header=$(sed -n 's/^#include "\(.*\)"$/\1/p' "$work/headers/units/$unit.cpp")
        echo "FAILED: $header compiles on its own:"
        failures=$((failures + 1))
        awk -v u="/units/$unit.cpp.o" '
            index($0, "FAILED: ") == 1 { on = index($0, u) > 0; n = 0; next }
            /^\[[0-9]+\/[0-9]+\] / { on = 0 }
            on && n < 6 && /error/ { print "  " $0; n++ }' "$work/headers-build.log"
    done
    if [ "$built" != 0 ] && [ "$failures" = 0 ]; then
        tail -40 "$work/headers-build.log"
        echo "FAILED: the header project builds"
        exit 1
    fi
    if [ "$failures" != 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "ok: $count installed headers compile on their own"
    exit 0
fi

# The three deliverables, their headers, policies, packages and pkg-config files.
for f in "$lib/libkestmesh.so" "$lib/libkestwifidaemon.so" "$root/$sbindir/kestwifiupdater" \
         "$root/$sbindir/kestwifid" "$root/$sbindir/kestwifictl" \
         "$root/$includedir/kestmesh/mac.hpp" "$root/$includedir/kestmesh/dbus/mesh_dbus_codegen.h" \
         "$root/$includedir/kestmesh/upgrade/group_update.hpp" \
         "$root/$includedir/kestwifidaemon/manager/wifi_manager.hpp" \
         "$root/$includedir/kestwifidaemon/utils/json_serializer.hpp" \
         "$root/$includedir/kest/src_path.hpp" "$root/$includedir/kestdbus/gdbus_wifi.h" \
         "$root/$sysconfdir/dbus-1/system.d/com.kestrova.mesh.conf" \
         "$root/$sysconfdir/dbus-1/system.d/com.kestrova.wifi.conf" \
         "$lib/cmake/kestmesh/kestmesh-config.cmake" "$lib/cmake/kestmesh/kestmesh-config-version.cmake" \
         "$lib/cmake/kestwifidaemon/kestwifidaemon-config.cmake" "$lib/cmake/kest/kest-targets.cmake" \
         "$lib/pkgconfig/kestmesh.pc" "$lib/pkgconfig/kestwifidaemon.pc"; do
    check "installed: ${f#$stage}" [ -f "$f" ]
done
check "the ioctl test double is not installed" [ ! -e "$root/$includedir/kestwifidaemon/utils/scripted_ioctl.hpp" ]
check "the mesh policy is the source's" cmp -s "$src/mesh/dbus/com.kestrova.mesh.conf" \
    "$root/$sysconfdir/dbus-1/system.d/com.kestrova.mesh.conf"
check "no installed text file names the source or build folder" sh -c "! grep -rIlF -e '$src' -e '$build' '$stage'"
runpaths=$(for f in "$lib"/*.so "$root/$sbindir"/*; do readelf -d "$f" | grep -E 'R(UN)?PATH'; done)
check "run paths are relative to the installed files" sh -c "! echo '$runpaths' | grep -vF '[\$ORIGIN'"
check "kestwifiupdater loads the installed libraries only" loads_staged_only "$root/$sbindir/kestwifiupdater"
"$root/$sbindir/kestwifiupdater" > "$work/updater.out" 2>&1
rc=$?
check "kestwifiupdater without arguments runs and ends with status 1 (was $rc)" [ "$rc" = 1 ]

# Another project, through the CMake packages.
cp -r "$src/tests/install/consumer" "$work/src"
mv "$work/src/project.cmake" "$work/src/CMakeLists.txt"
if cmake -S "$work/src" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$root" \
        -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
        > "$work/configure.log" 2>&1 &&
    cmake --build "$work/cmake" > "$work/build.log" 2>&1; then
    echo "ok: the CMake packages build the programs"
    check "compile and link lines name neither tree" sh -c "! grep -qF -e '$src' -e '$build' '$work/cmake/build.ninja' '$work/cmake/compile_commands.json'"
    check "the mesh program loads the installed libraries only" loads_staged_only "$work/cmake/mesh_user"
    check "the Wi-Fi program loads the installed libraries only" loads_staged_only "$work/cmake/wifi_user"
    check "the mesh program runs" sh -c "[ \"\$('$work/cmake/mesh_user')\" = 'mesh 02:00:00:00:01:00 binding=1' ]"
    check "the Wi-Fi program runs" sh -c "[ \"\$('$work/cmake/wifi_user')\" = 'wifi 7 Installed' ]"
else
    cat "$work/configure.log" "$work/build.log" 2>/dev/null | tail -40
    echo "FAILED: the CMake packages build the programs"
    failures=$((failures + 1))
fi

# The same programs through pkg-config.
export PKG_CONFIG_PATH="$lib/pkgconfig"
for p in mesh:kestmesh wifi:kestwifidaemon; do
    name=${p%%:*}
    package=${p#*:}
    if flags=$(pkg-config --cflags --libs "$package" 2> "$work/pc.err") &&
        g++ -std=c++20 $sanitize -o "$work/pc_${name}_user" "$work/src/${name}_user.cpp" $flags -Wl,-rpath,"$lib" \
            > "$work/pc_$name.log" 2>&1; then
        echo "ok: pkg-config builds the $name program"
        check "pkg-config's flags name neither tree" sh -c "! echo '$flags' | grep -qF -e '$src' -e '$build'"
        check "the $name program of pkg-config loads the installed libraries only" \
            loads_staged_only "$work/pc_${name}_user"
        check "the $name program of pkg-config runs" "$work/pc_${name}_user"
    else
        cat "$work/pc.err" "$work/pc_$name.log" 2>/dev/null | tail -40
        echo "FAILED: pkg-config builds the $name program"
        failures=$((failures + 1))
    fi
done

if [ "$failures" != 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
