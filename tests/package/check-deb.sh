#!/usr/bin/env bash
# Builds the Debian package from a configured and built build folder, unpacks it
# into a scratch root and checks what it holds. Usage: check-deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
    cat "$scratch/cpack.log" >&2
    exit 1
}
debs=("$scratch"/out/tavolir_*_amd64.deb)
[[ -f ${debs[0]} ]] || { echo "no tavolir_<version>_amd64.deb made" >&2; ls -R "$scratch/out" >&2; exit 1; }
deb=${debs[0]}
echo "made $(basename "$deb")"

root=$scratch/root
dpkg -x "$deb" "$root"
fail=0
for f in usr/bin/tavolir usr/bin/tavolir-sim usr/bin/tavolir-render \
    usr/share/tavolir/wine-tahoma-9.bdf usr/share/tavolir/COPYING.LGPL-2.1 \
    usr/share/doc/tavolir/copyright usr/share/man/man1/tavolir.1.gz \
    usr/lib/systemd/user/tavolir.service \
    usr/share/tavolir/export/TavolirExport.lua usr/share/tavolir/export/TavolirExportSettings.lua; do
    [[ -s $root/$f ]] || { echo "missing: /$f" >&2; fail=1; }
done
for f in usr/bin/tavolir usr/bin/tavolir-sim usr/bin/tavolir-render; do
    [[ -x $root/$f ]] || { echo "not executable: /$f" >&2; fail=1; }
done
((fail == 0)) || exit 1

# The installed program finds the font next to it (../share/tavolir).
"$root/usr/bin/tavolir" --version
"$root/usr/bin/tavolir-render" /dev/null --format text >/dev/null
zcat "$root/usr/share/man/man1/tavolir.1.gz" | grep -q '^\.TH TAVOLIR 1'
# The export script is the one of the source tree.
cmp "$root/usr/share/tavolir/export/TavolirExport.lua" "$(dirname "$0")/../../export/TavolirExport.lua"
# ... and the installed program installs that copy (../share/tavolir/export).
mkdir -p "$scratch/Saved Games/DCS"
"$root/usr/bin/tavolir" install-export "$scratch/Saved Games" >"$scratch/install.log"
cmp "$scratch/Saved Games/DCS/Scripts/Tavolir/TavolirExport.lua" \
    "$root/usr/share/tavolir/export/TavolirExport.lua"
grep -qF "(from $root/usr/share/tavolir/export)" "$scratch/install.log" ||
    { cat "$scratch/install.log" >&2; exit 1; }
dpkg-deb -f "$deb" Package Version Architecture Depends

unit=$root/usr/lib/systemd/user/tavolir.service
for key in 'ExecStart=/usr/bin/tavolir --lcd g15daemon' 'After=g15daemon.service' \
    'Restart=on-failure' 'WantedBy=default.target'; do
    grep -qxF "$key" "$unit" || { echo "unit lacks: $key" >&2; exit 1; }
done
if command -v systemd-analyze >/dev/null; then
    # Offline, on a copy that runs the unpacked program (verify checks that the
    # command exists); any remark (an unknown key, say) counts as a failure.
    sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$scratch/tavolir.service"
    remarks=$(systemd-analyze verify --man=no "$scratch/tavolir.service" 2>&1) || {
        echo "$remarks" >&2
        exit 1
    }
    [[ -z $remarks ]] || { echo "$remarks" >&2; exit 1; }
    echo "systemd-analyze verify: accepted"
else
    echo "unit keys checked (no systemd-analyze here)"
fi
echo "package ok"
