#!/usr/bin/env bash
# zelbrin-cli against the encrypted archives people would use instead, on four
# rows: import one 256 MiB file, export it, import 5,000 files of 4 KiB in 50
# folders, export them. Each row is run for every tool that is installed, in
# turns, three times, and the best of each kept (other work on the machine
# only ever slows a run down). Every command ends with a sync of what it
# wrote: `sync FILE` (an fsync) for one file, `sync -f FOLDER` (one syncfs of
# its file system) for a tree. Each tool makes its container from the files
# in one command, as `7z a` and `tar c` do: zelbrin-cli `create SAFE PATH`.
#
# Peers, each skipped with a note when missing:
#   cp + sync    the same files copied unencrypted: the disk's own speed
#   7z           `7z a -mx0 -mhe=on -p...`, extracted with `7z x -p...`
#   tar | age    age to a recipient key made by age-keygen. age's passphrase
#                mode adds a deliberately slow scrypt step per run and reads
#                the passphrase from a terminal only; the key mode is age at
#                its fastest, so the comparison is the harder one for us
#                (our own key comes from the password without such a step).
#
# Usage: bench/vs_archivers.sh [zelbrin-cli] [work folder]
#   zelbrin-cli  default: build/cli/zelbrin-cli beside this script's folder
#   work folder  default: $TMPDIR or /tmp; use a real disk, not tmpfs, since
#                the syncs are part of the cost. Needs about 1.3 GB.
# ZELBRIN_BENCH_BIG_MIB (default 256) and ZELBRIN_BENCH_SMALL_FILES (default
# 5000) make a quicker run; ZELBRIN_BENCH_ROUNDS (default 3) the rounds.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$here/build/cli/zelbrin-cli}
base=${2:-${TMPDIR:-/tmp}}
big_mib=${ZELBRIN_BENCH_BIG_MIB:-256}
small_files=${ZELBRIN_BENCH_SMALL_FILES:-5000}
rounds=${ZELBRIN_BENCH_ROUNDS:-3}
folders=50

[[ -x $cli ]] || { echo "no zelbrin-cli at $cli (build first, or pass its path)" >&2; exit 2; }
work=$(mktemp -d "$base/zelbrin-vs-XXXXXX")
trap 'rm -rf "$work"' EXIT
export ZELBRIN_PASSWORD=bench-password-7Qx
pw=$ZELBRIN_PASSWORD

fstype=$(stat -f -c %T "$work")
[[ $fstype == tmpfs ]] && echo "warning: $work is on tmpfs, where a sync costs nothing" >&2

tools=(zelbrin)
command -v cp >/dev/null && tools+=(cp)
if command -v 7z >/dev/null; then tools+=(7z); else echo "7z not installed: skipped (apt-get install p7zip-full)"; fi
if command -v age >/dev/null && command -v age-keygen >/dev/null; then
    tools+=(age)
    age-keygen -o "$work/age.key" 2>/dev/null
    age_recipient=$(age-keygen -y "$work/age.key")
else
    echo "age not installed: skipped (apt-get install age)"
fi

# The data: pseudo-random bytes, so nothing on the way can shrink them.
src=$work/src
mkdir -p "$src/small"
head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$src/big.bin"
(cd "$src/small" && head -c $((small_files * 4096)) /dev/urandom | split -b 4096 -a 5 -d - f)
for ((d = 0; d < folders; ++d)); do mkdir "$src/small/d$d"; done
i=0
for f in "$src"/small/f*; do
    mv "$f" "$src/small/d$((i % folders))/"
    i=$((i + 1))
done
sync -f "$src"

now() { date +%s.%N; }
# Arithmetic on decimals: calc EXPRESSION.
calc() { awk "BEGIN { print $1 }"; }

# One timed run of a row for a tool; prints seconds. The work folder of the
# run is cleared before the clock starts.
run() {
    local tool=$1 row=$2 out=$work/out/$1/${2%_*}
    case $row in
    big_in | small_in) rm -rf "$out" && mkdir -p "$out" ;;
    big_out) rm -rf "$out/xb" && mkdir -p "$out/xb" ;;
    small_out) rm -rf "$out/xs" && mkdir -p "$out/xs" ;;
    esac
    local what=big.bin x=$out/xb
    [[ $row == small_* ]] && what=small x=$out/xs
    local t0 t1
    t0=$(now)
    case $tool:$row in
    zelbrin:*_in)
        "$cli" create "$out/s.zbn" "$src/$what" >/dev/null
        sync "$out/s.zbn" ;;
    zelbrin:big_out)
        "$cli" export "$out/s.zbn" /big.bin --to "$x" >/dev/null
        sync "$x/big.bin" ;;
    zelbrin:small_out)
        "$cli" export "$out/s.zbn" /small --to "$x" >/dev/null
        sync -f "$x" ;;
    cp:big_in)
        cp "$src/big.bin" "$out/" && sync "$out/big.bin" ;;
    cp:small_in)
        cp -r "$src/small" "$out/" && sync -f "$out" ;;
    7z:*_in)
        (cd "$src" && 7z a -bd -mx0 -mhe=on -p"$pw" "$out/a.7z" "$what" >/dev/null)
        sync "$out/a.7z" ;;
    7z:big_out)
        7z x -bd -p"$pw" -o"$x" "$out/a.7z" >/dev/null && sync "$x/big.bin" ;;
    7z:small_out)
        7z x -bd -p"$pw" -o"$x" "$out/a.7z" >/dev/null && sync -f "$x" ;;
    age:*_in)
        tar -C "$src" -cf - "$what" | age -e -r "$age_recipient" -o "$out/a.tar.age"
        sync "$out/a.tar.age" ;;
    age:big_out)
        age -d -i "$work/age.key" "$out/a.tar.age" | tar -C "$x" -xf - && sync "$x/big.bin" ;;
    age:small_out)
        age -d -i "$work/age.key" "$out/a.tar.age" | tar -C "$x" -xf - && sync -f "$x" ;;
    *) echo "-"; return ;;
    esac
    t1=$(now)
    calc "$t1 - $t0"
}

# A check that a tool brought the data back whole (after the last round).
verify() {
    local out=$work/out/$1
    [[ $1 == cp ]] && return 0
    cmp -s "$src/big.bin" "$out/big/xb/big.bin" || { echo "$1: the big file came back different" >&2; exit 1; }
    diff -r -q "$src/small" "$out/small/xs/small" >/dev/null || { echo "$1: the small files came back different" >&2; exit 1; }
}

rows=(big_in big_out small_in small_out)
declare -A best
# Each tool in turn on the given rows, keeping each one's best time.
turn() {
    local tool row s k
    for tool in "${tools[@]}"; do
        for row in "$@"; do
            s=$(run "$tool" "$row")
            [[ $s == - ]] && continue
            k=$tool:$row
            if [[ -z ${best[$k]:-} ]] || (($(calc "$s < ${best[$k]}"))); then best[$k]=$s; fi
        done
    done
}
for ((r = 1; r <= rounds; ++r)); do
    turn big_in big_out
    turn small_in small_out
    echo "round $r of $rounds done" >&2
done
for tool in "${tools[@]}"; do verify "$tool"; done

# Peak memory of zelbrin-cli on the two imports, where /usr/bin/time exists.
peak=""
if [[ -x /usr/bin/time ]]; then
    m=$work/out/mem
    rm -rf "$m" && mkdir -p "$m"
    "$cli" create "$m/s.zbn" >/dev/null
    k1=$(/usr/bin/time -f %M "$cli" import "$m/s.zbn" "$src/big.bin" 2>&1 >/dev/null | tail -1)
    k2=$(/usr/bin/time -f %M "$cli" import "$m/s.zbn" "$src/small" 2>&1 >/dev/null | tail -1)
    k3=$(/usr/bin/time -f %M "$cli" export "$m/s.zbn" /big.bin --to "$m" 2>&1 >/dev/null | tail -1)
    peak=$(printf "peak memory of zelbrin-cli: import big %.1f MiB, import small %.1f MiB, export big %.1f MiB (limit 64 MiB)" \
        "$(calc "$k1/1024")" "$(calc "$k2/1024")" "$(calc "$k3/1024")")
fi

echo
echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1), work folder on $(df --output=source "$work" | tail -1) ($fstype)"
echo "best of $rounds, seconds; ratio = peer's time / zelbrin's time (above 1: zelbrin is faster)"
printf "%-34s" "work"
for tool in "${tools[@]}"; do printf "%16s" "$tool"; done
echo
label() {
    case $1 in
    big_in) echo "import one $big_mib MiB file" ;;
    big_out) echo "export it" ;;
    small_in) echo "import $small_files files of 4 KiB" ;;
    small_out) echo "export them" ;;
    esac
}
for row in "${rows[@]}"; do
    printf "%-34s" "$(label "$row")"
    z=${best[zelbrin:$row]}
    for tool in "${tools[@]}"; do
        v=${best[$tool:$row]:-}
        if [[ -z $v ]]; then
            printf "%16s" ""
        elif [[ $tool == zelbrin ]]; then
            printf "%14.2fs " "$v"
        else
            printf "%7.2fs (%4.2f)" "$v" "$(calc "$v / $z")"
        fi
    done
    echo
done
[[ -n ${best[cp:big_in]:-} ]] &&
    printf "big import against cp + sync: %.2f (goal at least 0.7)\n" "$(calc "${best[cp:big_in]} / ${best[zelbrin:big_in]}")"
[[ -n $peak ]] && echo "$peak"
exit 0
