"""Whether the tests find this checkout's folders wherever it lies.

The sandbox hides /tmp, /root, /var, /opt, ... behind fresh layers and exposes
only the folders a test names (KEST_SOURCE_DIR, KEST_BUILD_DIR), its program's
folder and its working folder. A test registered without the two variables
passes from a checkout under /work and fails from one under /tmp.

usage: folders_test.py registered BUILD_DIR SOURCE_DIR
           every test ctest knows carries both folders in its environment
       folders_test.py from-tmp BUILD_DIR SOURCE_DIR TEST_NAME
           runs one registered test, command, environment and working folder
           as ctest would, with both folders reached through paths under
           /tmp; only inside the sandbox, whose /tmp is the test's own.
           Ends with 77 (skipped) when the checkout lies under /tmp, /root
           or another folder the sandbox covers already.
"""
import json
import os
import subprocess
import sys
import tempfile

FOLDER_VARS = ("KEST_SOURCE_DIR", "KEST_BUILD_DIR")
SKIPPED = 77


def registered_tests(build):
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)["tests"]


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def environment(test):
    """The variables ctest sets for the test: ENVIRONMENT, then the set,
    reset and unset operations of ENVIRONMENT_MODIFICATION. None for a
    variable another operation changes, which this script cannot follow."""
    props = properties(test)
    env = {}
    for entry in props.get("ENVIRONMENT", []):
        name, _, value = entry.partition("=")
        env[name] = value
    for entry in props.get("ENVIRONMENT_MODIFICATION", []):
        name, _, change = entry.partition("=")
        op, _, value = change.partition(":")
        if op == "set":
            env[name] = value
        elif op in ("reset", "unset"):
            env.pop(name, None)
        else:
            env[name] = None
    return env


def check_registered(build, source):
    tests = registered_tests(build)
    want = {"KEST_SOURCE_DIR": source, "KEST_BUILD_DIR": build}
    missing = []
    for test in tests:
        # A test program that is not built yet stands in as one failing test.
        if test["name"].endswith("_NOT_BUILT"):
            continue
        env = environment(test)
        wrong = [f"{k}={env.get(k, '(unset)')}" for k, v in want.items() if env.get(k) != v]
        if wrong:
            missing.append(f"{test['name']}: {', '.join(wrong)}")
    if not tests:
        print(f"FAILED: ctest lists no test in {build}")
        return 1
    if missing:
        print(f"FAILED: {len(missing)} of {len(tests)} tests do not carry {source} and {build}"
              " (register them with kest_gtest or kest_add_test):")
        for line in missing[:40]:
            print("  " + line)
        return 1
    print(f"ok: all {len(tests)} tests carry KEST_SOURCE_DIR and KEST_BUILD_DIR")
    return 0


def bind(source, target):
    os.makedirs(target)
    subprocess.run(["mount", "--bind", source, target], check=True)


def run_from_tmp(build, source, name):
    if os.environ.get("KEST_IN_SANDBOX") != "1":
        print("from-tmp mounts over /tmp: run it in the sandbox (kestsandbox)", file=sys.stderr)
        return 2
    test = next((t for t in registered_tests(build) if t["name"] == name), None)
    if test is None:
        print(f"FAILED: ctest does not know {name}")
        return 1
    base = tempfile.mkdtemp(prefix="checkout.", dir="/tmp")
    moved = {build: os.path.join(base, "build"), source: os.path.join(base, "src")}
    for real, there in moved.items():
        bind(real, there)

    def rewrite(text):
        # The longer folder first: the build folder often lies in the source.
        for real in sorted(moved, key=len, reverse=True):
            if text == real or text.startswith(real + "/"):
                return moved[real] + text[len(real):]
        return text

    command = [rewrite(arg) for arg in test["command"]]
    launcher = next((arg for arg in command if arg.endswith("/kestsandbox")), None)
    if launcher is None:
        print(f"FAILED: {name} does not run in the sandbox launcher: {command}")
        return 1
    bare = {k: v for k, v in os.environ.items() if k not in FOLDER_VARS}

    def bare_sandbox_sees(src, bld):
        return subprocess.run([launcher, "/bin/sh", "-c", 'test -e "$1/CMakeLists.txt" && test -e "$2/CMakeCache.txt"',
                               "probe", src, bld], cwd="/", env=bare).returncode == 0

    # A checkout that lies where the sandbox covers (/tmp, /root, ...) is
    # what every test of this run proves already; and the files of its build
    # folder name its real place, which a sandbox told of the paths under
    # /tmp alone would not see.
    if not bare_sandbox_sees(source, build):
        print(f"skipped: this checkout ({source}, {build}) lies where the sandbox covers: every test runs from there")
        return SKIPPED
    # The paths under /tmp mean something only to a sandbox that is told of
    # them: without the variables it must not see the folders, or this run
    # would prove nothing.
    if bare_sandbox_sees(moved[source], moved[build]):
        print("FAILED: a sandbox told of neither folder sees them under /tmp")
        return 1
    env = dict(bare)
    for var, value in environment(test).items():
        if value is None:
            print(f"FAILED: {name} changes {var} in a way this check cannot follow")
            return 1
        env[var] = rewrite(value)
    cwd = rewrite(properties(test).get("WORKING_DIRECTORY", build))
    print(f"== {name} with the source folder at {moved[source]} and the build folder at {moved[build]}",
          flush=True)
    return subprocess.run(command, cwd=cwd, env=env).returncode


def main(argv):
    if len(argv) == 4 and argv[1] == "registered":
        return check_registered(argv[2], argv[3])
    if len(argv) == 5 and argv[1] == "from-tmp":
        return run_from_tmp(argv[2], argv[3], argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
