#!/usr/bin/env bash
# The cross-built program gives the native program's bytes: files of the sizes where blocks,
# chunks and the 4 MiB mark begin and end, one at a time and as a batch of several patterns,
# with the kernel the program picks and with each kernel it can be made to use (VOK_KERNEL).
# Each side decrypts what the other encrypted. Any difference fails.
# Usage: compare-bytes.sh NATIVE_VOK OTHER_VOK
#   OTHER_VOK may be a launcher that runs the program under an emulator.
set -euo pipefail

(($# == 2)) || {
    echo "usage: $0 NATIVE_VOK OTHER_VOK" >&2
    exit 2
}
native=$(realpath "$1")
other=$(realpath "$2")
[[ -x $native && -x $other ]] || {
    echo "compare-bytes: $1 or $2 is not an executable" >&2
    exit 2
}
unset VOK_KERNEL
export LC_ALL=C.UTF-8
password=compare-bytes-password

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "compare-bytes: FAIL: $*" >&2
    failures=$((failures + 1))
}

# run PROGRAM DIRECTORY ENTRY [KERNEL]: one batch with its dialogue on standard input; it must
# finish with status 0 and nothing on standard error (a kernel refused would be noted there).
run() {
    local program=$1 dir=$2 entry=$3 kernel=${4:-}
    local -a environment=()
    [[ -n $kernel ]] && environment=(VOK_KERNEL="$kernel")
    local status=0
    (cd "$dir" && printf '%s\n%s\n' "$entry" "$password" |
        env "${environment[@]}" timeout -s KILL 300 "$program" >"$work/run.out" 2>"$work/run.err") || status=$?
    if ((status != 0)) || [[ -s $work/run.err ]]; then
        fail "$program in $dir on '$entry' (kernel ${kernel:-chosen}): status $status: $(cat "$work/run.err")"
        return 1
    fi
}

# same FILE_A FILE_B WHAT
same() {
    cmp -s "$1" "$2" || fail "$3: $(basename "$1") differs ($(cmp "$1" "$2" 2>&1 | head -n 1))"
}

# The inputs: single files around the 32-byte block and the 4 MiB mark, and a batch of files
# of sizes around the 262144-byte chunk, with a file that matches no pattern beside them.
mib4=$((4 * 1024 * 1024))
single_sizes=(0 1 31 32 33 $((mib4 - 1)) "$mib4" $((mib4 + 1)))
batch_sizes=(0 5 262143 262144 262145 1000003)
mkdir "$work/inputs"
for size in "${single_sizes[@]}"; do
    head -c "$size" /dev/urandom >"$work/inputs/single-$size.bin"
done
for i in "${!batch_sizes[@]}"; do
    stem=$( ((i % 2)) && echo tail || echo part)
    head -c "${batch_sizes[$i]}" /dev/urandom >"$work/inputs/$stem-$i.dat"
done
head -c 100 /dev/urandom >"$work/inputs/other.txt"
batch_encrypt='part-*.dat?tail-*.dat'
batch_decrypt='part-*.dat.vok?tail-*.dat.vok'
mapfile -t batch_files < <(cd "$work/inputs" && ls part-*.dat tail-*.dat)

# encrypt_all PROGRAM DIRECTORY [KERNEL]: every single file, then the batch, into DIRECTORY.
encrypt_all() {
    local program=$1 dir=$2 kernel=${3:-}
    mkdir "$dir"
    cp "$work/inputs/"* "$dir/"
    for size in "${single_sizes[@]}"; do
        run "$program" "$dir" "single-$size.bin" "$kernel" || true
    done
    run "$program" "$dir" "$batch_encrypt" "$kernel" || true
}

# decrypt_all PROGRAM DIRECTORY FROM [KERNEL]: the .vok files of FROM, decrypted in DIRECTORY.
decrypt_all() {
    local program=$1 dir=$2 from=$3 kernel=${4:-}
    mkdir "$dir"
    cp "$from/"*.vok "$dir/"
    for size in "${single_sizes[@]}"; do
        run "$program" "$dir" "single-$size.bin.vok" "$kernel" || true
    done
    run "$program" "$dir" "$batch_decrypt" "$kernel" || true
}

# check_encrypted DIRECTORY WHAT: the .vok files of DIRECTORY are the native ones, and the
# file outside the patterns was left alone.
check_encrypted() {
    local dir=$1 what=$2 name
    for name in "${single_sizes[@]/#/single-}"; do
        same "$work/native/$name.bin.vok" "$dir/$name.bin.vok" "$what"
    done
    for name in "${batch_files[@]}"; do
        same "$work/native/$name.vok" "$dir/$name.vok" "$what (batch)"
    done
    same "$work/inputs/other.txt" "$dir/other.txt" "$what"
    [[ ! -e $dir/other.txt.vok ]] || fail "$what: other.txt, which no pattern matches, was encrypted"
}

# check_decrypted DIRECTORY WHAT: the .out files of DIRECTORY are the inputs.
check_decrypted() {
    local dir=$1 what=$2 name
    for name in "${single_sizes[@]/#/single-}"; do
        same "$work/inputs/$name.bin" "$dir/$name.bin.out" "$what"
    done
    for name in "${batch_files[@]}"; do
        same "$work/inputs/$name" "$dir/$name.out" "$what (batch)"
    done
}

# The native side once, and its own round trip.
encrypt_all "$native" "$work/native"
decrypt_all "$native" "$work/native-back" "$work/native"
check_decrypted "$work/native-back" "native decrypting its own"

# The kernels to force: those the program names when asked for one it does not have, and the
# one it picks by itself. A kernel is forced only where --version then reports it running.
refusal=$(VOK_KERNEL=no-such-kernel "$other" --version 2>&1 >/dev/null || true)
listed=$(sed -n 's/.*(the kernels: \([^;]*\); here: \([^)]*\)).*/\1, \2/p' <<<"$refusal" | tr -d ' ' | tr ',' '\n')
chosen=$("$other" --version | sed -n 's/^Keystream kernel: //p')
[[ -n $listed && -n $chosen ]] || {
    echo "compare-bytes: cannot read the kernels from $other ('$refusal', '$chosen')" >&2
    exit 1
}
mapfile -t kernels < <(printf '%s\n' "$listed" "$chosen" | awk 'NF && !seen[$0]++')
forced=()
for kernel in "${kernels[@]}"; do
    version=$(VOK_KERNEL=$kernel "$other" --version 2>"$work/version.err")
    if [[ -s $work/version.err ]] || ! grep -qx "Keystream kernel: $kernel" <<<"$version"; then
        echo "compare-bytes: skipped: $kernel does not run here"
        continue
    fi
    forced+=("$kernel")
done

for kernel in "" "${forced[@]}"; do
    what="${kernel:-chosen ($chosen)}"
    dir=$work/other-${kernel:-chosen}
    failures_before=$failures
    encrypt_all "$other" "$dir" "$kernel"
    check_encrypted "$dir" "$what: encrypted"
    # Each side decrypts what the other encrypted.
    decrypt_all "$other" "$dir-from-native" "$work/native" "$kernel"
    check_decrypted "$dir-from-native" "$what: decrypting the native files"
    decrypt_all "$native" "$dir-to-native" "$dir"
    check_decrypted "$dir-to-native" "native decrypting the $what files"
    ((failures > failures_before)) ||
        echo "compare-bytes: ok: kernel $what: ${#single_sizes[@]} files and a batch of ${#batch_files[@]}, both ways"
done

if ((failures)); then
    echo "compare-bytes: $failures difference(s)" >&2
    exit 1
fi
echo "compare-bytes: the same bytes as the native program, kernels: $chosen (chosen) ${forced[*]} (forced)"
