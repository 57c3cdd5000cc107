#!/usr/bin/env bash
# Boots Debian's current kernel under qemu (software emulation) with the ALSA
# sequencer modules loaded and runs one program inside it:
#
#   run-in-qemu.sh [--cache DIR] [--timeout SECONDS] -- PROGRAM [ARGUMENTS...]
#
# The guest has the sequencer (/dev/snd/seq) with the "Midi Through" loopback
# (snd-seq-dummy) and one virtual MIDI card (snd-virmidi). The program finds
# snd-virmidi.ko at $Q7_VIRMIDI_MODULE so that it can unload and load it itself.
#
# Exit status: the program's own, 77 when the harness cannot run here (no qemu,
# no static busybox, no kernel package), 124 when the guest timed out, 2 when
# the guest never reported a result (it says whether the guest died before the
# program started, and shows the kernel's panic line when there was one).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cache="${Q7_KERNEL_CACHE:-${here}/../../build/alsa-kernel}"
timeout_seconds=300
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache="$2"; shift 2 ;;
    --timeout) timeout_seconds="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "run-in-qemu: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: run-in-qemu.sh [--cache DIR] [--timeout S] -- PROGRAM [ARGS...]" >&2; exit 2; }
program="$(readlink -f "$1")"; shift

skip() { echo "SKIPPED: $*"; exit 77; }

# Modules in dependency order; busybox insmod resolves nothing itself.
modules=(soundcore snd snd-timer snd-seq-device snd-seq snd-seq-dummy snd-rawmidi
         snd-seq-midi-event snd-seq-virmidi snd-virmidi)

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (package qemu-system-x86)"
command -v cpio >/dev/null || skip "cpio is not installed"
busybox="$(command -v busybox || true)"
[ -n "${busybox}" ] || skip "busybox is not installed (package busybox-static)"
readelf -l "${busybox}" 2>/dev/null | grep -q 'program interpreter' \
  && skip "${busybox} is linked dynamically; install busybox-static"
[ -f /usr/share/alsa/alsa.conf ] || skip "alsa-lib's configuration /usr/share/alsa/alsa.conf is missing"
[ -x "${program}" ] || { echo "run-in-qemu: ${program} is not an executable" >&2; exit 2; }

# --- The kernel: Debian's current image package, fetched once into the cache.
mkdir -p "${cache}"
cache="$(cd "${cache}" && pwd)"
exec 9>"${cache}/.lock"
flock 9
package="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}' || true)"
kernel_dir=""
if [ -n "${package}" ] && [ -f "${cache}/${package}/ready" ]; then
  kernel_dir="${cache}/${package}"
elif [ -n "${package}" ]; then
  work="$(mktemp -d "${cache}/download.XXXXXX")"
  if (cd "${work}" && apt-get download "${package}" >download.log 2>&1); then
    mkdir -p "${work}/tree"
    dpkg-deb -x "${work}"/"${package}"_*.deb "${work}/tree"
    target="${cache}/${package}"
    rm -rf "${target}"; mkdir -p "${target}/modules"
    cp "${work}"/tree/boot/vmlinuz-* "${target}/vmlinuz"
    for m in "${modules[@]}"; do
      found="$(find "${work}/tree/lib/modules" -name "${m}.ko*" | head -n 1)"
      [ -n "${found}" ] || { rm -rf "${work}" "${target}"; skip "${package} has no module ${m}"; }
      case "${found}" in
        *.ko) cp "${found}" "${target}/modules/${m}.ko" ;;
        *.ko.xz) xz -dc "${found}" >"${target}/modules/${m}.ko" ;;
        *.ko.zst) zstd -qdc "${found}" >"${target}/modules/${m}.ko" ;;
        *.ko.gz) gzip -dc "${found}" >"${target}/modules/${m}.ko" ;;
      esac
    done
    touch "${target}/ready"
    kernel_dir="${target}"
  fi
  rm -rf "${work}"
fi
if [ -z "${kernel_dir}" ]; then
  # No package list or no network: fall back on the newest kernel fetched before.
  newest="$(ls -1d "${cache}"/linux-image-*/ready 2>/dev/null | sort -V | tail -n 1 || true)"
  [ -n "${newest}" ] || skip "Debian's kernel package (linux-image-amd64) cannot be fetched with apt-get download"
  kernel_dir="$(dirname "${newest}")"
fi
flock -u 9

# --- The initramfs: busybox, the program with its libraries, alsa-lib's configuration.
root="$(mktemp -d "${TMPDIR:-/tmp}/q7-initramfs.XXXXXX")"
trap 'rm -rf "${root}"' EXIT
mkdir -p "${root}"/{bin,dev,proc,sys,tmp,q7/lib,q7/modules,usr/share}
cp "${busybox}" "${root}/bin/busybox"
cp "${kernel_dir}"/modules/*.ko "${root}/q7/modules/"
cp -r /usr/share/alsa "${root}/usr/share/alsa"
rm -rf "${root}/usr/share/alsa/ucm" "${root}/usr/share/alsa/ucm2"
# Debug information is dropped to keep the image small; symbols stay for stack traces.
objcopy --strip-debug "${program}" "${root}/q7/program"
interpreter="$(readelf -l "${program}" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')"
if [ -n "${interpreter}" ]; then
  mkdir -p "${root}$(dirname "${interpreter}")"
  cp -L "${interpreter}" "${root}${interpreter}"
fi
ldd "${program}" | awk '/=> \// {print $3}' | while read -r lib; do
  objcopy --strip-debug "${lib}" "${root}/q7/lib/$(basename "${lib}")"
done

quote() { [ $# -eq 0 ] || printf "'%s' " "${@//\'/\'\\\'\'}"; }
{
  echo '#!/bin/busybox sh'
  echo '/bin/busybox --install -s /bin'
  echo 'export PATH=/bin'
  echo 'mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev'
  echo 'echo "Q7-HARNESS: guest started"'
  for m in "${modules[@]}"; do
    echo "insmod /q7/modules/${m}.ko || echo 'Q7-HARNESS: insmod ${m} failed'"
  done
  echo 'export HOME=/tmp TMPDIR=/tmp LD_LIBRARY_PATH=/q7/lib Q7_VIRMIDI_MODULE=/q7/modules/snd-virmidi.ko'
  for v in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS GTEST_FILTER GTEST_COLOR GTEST_BRIEF; do
    [ -n "${!v:-}" ] && echo "export ${v}=$(quote "${!v}")"
  done
  # A GoogleTest report asked for on the host is written in the guest and
  # copied out through the console.
  [ -n "${GTEST_OUTPUT:-}" ] && echo 'export GTEST_OUTPUT=xml:/tmp/report.xml'
  echo 'cd /tmp'
  echo 'echo "Q7-HARNESS: program started"'
  echo "/q7/program $(quote "$@")"
  echo 'status=$?'
  echo 'if [ -f /tmp/report.xml ]; then echo; echo Q7-REPORT-BEGIN; cat /tmp/report.xml; echo; echo Q7-REPORT-END; fi'
  echo 'echo; echo "Q7-RESULT: ${status}"'
  echo 'poweroff -f'
} >"${root}/init"
chmod +x "${root}/init"
(cd "${root}" && find . | cpio --quiet -o -H newc) >"${root}.cpio"
trap 'rm -rf "${root}" "${root}.cpio" "${root}.log"' EXIT

# --- Boot. The guest prints the program's output on its serial console.
# Under software emulation on a busy host the kernel's check that the timer
# interrupt arrives through the IO-APIC can fail and panic the boot;
# no_timer_check skips that check. The guest holds the program and its
# libraries in its initramfs; 2 GiB leave room for an AddressSanitizer build's
# shadow memory and quarantine.
echo "run-in-qemu: booting $(basename "${kernel_dir}") to run $(basename "${program}")"
set +e
timeout --kill-after=10 "${timeout_seconds}" qemu-system-x86_64 \
  -machine pc -cpu max -smp 2 -m 2048 -nographic -nodefaults -serial stdio -net none -no-reboot \
  -kernel "${kernel_dir}/vmlinuz" -initrd "${root}.cpio" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check rdinit=/init" \
  </dev/null 2>&1 | tr -d '\r' | tee "${root}.log" \
  | awk '/^Q7-REPORT-BEGIN$/ {skip = 1} !skip {print; fflush()} /^Q7-REPORT-END$/ {skip = 0}'
status=("${PIPESTATUS[@]}")
set -e
if [ "${status[0]}" -eq 124 ] || [ "${status[0]}" -eq 137 ]; then
  echo "run-in-qemu: the guest did not finish within ${timeout_seconds} s"
  exit 124
fi
case "${GTEST_OUTPUT:-}" in
  xml:*/) report="${GTEST_OUTPUT#xml:}$(basename "${program}").xml" ;;
  xml:?*) report="${GTEST_OUTPUT#xml:}" ;;
  *) report="" ;;
esac
if [ -n "${report}" ] && grep -q '^Q7-REPORT-BEGIN$' "${root}.log"; then
  mkdir -p "$(dirname "${report}")"
  sed -n '/^Q7-REPORT-BEGIN$/,/^Q7-REPORT-END$/{//!p}' "${root}.log" >"${report}"
fi
result="$(sed -n 's/^.*Q7-RESULT: \([0-9]*\)$/\1/p' "${root}.log" | tail -n 1)"
if [ -z "${result}" ]; then
  if [ "${status[0]}" -ne 0 ] && ! grep -q 'Q7-HARNESS: guest started' "${root}.log"; then
    skip "qemu-system-x86_64 cannot run here (exit status ${status[0]})"
  fi
  panic_line="$(grep -m 1 'Kernel panic' "${root}.log" || true)"
  if grep -q 'Q7-HARNESS: program started' "${root}.log"; then
    echo "run-in-qemu: the guest died while $(basename "${program}") ran, before it reported a result"
  else
    echo "run-in-qemu: the guest died before $(basename "${program}") started: no test ran"
  fi
  [ -z "${panic_line}" ] || echo "run-in-qemu: the guest kernel said: ${panic_line}"
  exit 2
fi
exit "${result}"
