#!/bin/sh
# Runs the sandboxed writer test with a fresh token and checks, on the host,
# that none of the files it wrote exist here.
set -eu
exe=$1
token="probe-$$-$(date +%s%N)"
KEST_PROBE_TOKEN=$token "$exe" --gtest_filter=Sandbox.WritesStayInsideTheSandbox >/dev/null
for p in "/usr/kest/etc/wifi/$token" "/etc/hostapd/$token" "/var/run/$token" "/tmp/$token" "/sbin/$token" \
         "/etc.defaults/$token" "/volume1/@kest/$token"; do
  if [ -e "$p" ]; then
    echo "sandbox leak: $p exists on the host" >&2
    rm -f "$p"
    exit 1
  fi
done
echo "1 passed, 0 failed"
