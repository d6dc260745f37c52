#!/bin/sh
# Runs the main job (scripts/run) end to end against this build, then checks
# from the host that it showed what it promises and left nothing behind.
# usage: run_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$2
failures=0
check() {  # check DESCRIPTION COMMAND...
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
has() { grep -qF -- "$1" "$out"; }
lacks() { ! grep -qF -- "$1" "$out"; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
links_before=$(ip -o link show | awk -F': ' '{print $2}' | sort | tr '\n' ' ')
mounts_before=$(wc -l < /proc/self/mountinfo)
leftovers="/run/simrouter /etc/dbus-1/system.d/com.kestrova.wifi.conf /usr/kest/etc/wifi/global.json /sbin/initctl /usr/sbin/cfg80211tool /var/run/hostapd/global"
present_before=""
for p in $leftovers; do [ -e "$p" ] && present_before="$present_before $p"; done

check "--help describes the job" sh -c "sh '$src/scripts/run' --help | grep -q -- '--model MODEL'"
check "--list-models lists the models" sh -c "sh '$src/scripts/run' --list-models | grep -qx hx7840"
check "an unknown model is refused" sh -c "sh '$src/scripts/run' --no-build --model nosuch 2>/dev/null; [ \$? = 2 ]"

timeout -s KILL 50 sh "$src/scripts/run" --no-build --build-dir "$build" --model hx5730bq > "$out" 2>&1
rc=$?
check "scripts/run ends with status 0 (was $rc)" [ "$rc" = 0 ]
check "the model's factory files" has 'kestbios="hx5730bq"'
check "the service owns its name" has "owns com.kestrova.wifi at /com/kestrova/wifi/v1"
check "the readiness event reached upstart" has "/sbin/initctl emit --no-wait kest.wifid_ready"
check "the interface is shown" has "GetNetworks(out ay networks);"
check "the radios as JSON" has '"radio_frequency" : "Band2_4GHz"'
check "the networks as JSON" has '"ssid" : "Kestrova_'
check "passwords are masked" has '"password" : "********"'
check "hostapd's passphrase is masked" has "passphrase=********"
check "the built-in default password never shows" lacks "quillmor"
check "network 0 is activated" has "activated ids (GetActivatedIDsForTopo): [0]"
check "hostapd serves the BSS" has "state=ENABLED"
check "the BSS is on the bridge br0" has "bridge=br0"
check "the service stops cleanly" has "kestwifid stopped cleanly (exit 0)"

links_after=$(ip -o link show | awk -F': ' '{print $2}' | sort | tr '\n' ' ')
check "no link is left on the host" [ "$links_before" = "$links_after" ]
check "no mount is left on the host" [ "$mounts_before" = "$(wc -l < /proc/self/mountinfo)" ]
for p in $leftovers; do
    case " $present_before " in *" $p "*) continue ;; esac
    check "nothing at $p on the host" [ ! -e "$p" ]
done
if [ "$failures" != 0 ]; then
    echo "---- scripts/run output:"
    cat "$out"
    exit 1
fi
