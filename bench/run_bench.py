#!/usr/bin/python3
"""Whole runs as a user meets them, side by side with cp, an XOR-only floor, openssl and age.

  bench/run_bench.py                  # the full run: writes bench/results.md and results.png
  bench/run_bench.py --quick          # a smoke run of 5 to 15 seconds; writes nothing unless --out

  options: [--vok build/release/vok] [--floor build/release/bench/vok_xor_floor]
           [--kernel-bench build/release/bench/vok_bench] [--runs 5] [--big-mib 1024]
           [--disk-dir DIR] [--out bench] [--note TEXT]

Cases: one big file in /dev/shm, the same with the machine busy (one busy loop per processor
but one, started here), the same on a disk-backed directory, 300 files of 1 MiB in one batch,
and 2000 files of 4 KiB in one batch, each batch in /dev/shm and on the disk. The tools take
turns, one run each per round, so that a slow spell of a shared machine falls on all of them
alike; the table shows medians, MB/s, the speed as a ratio to cp, to cp followed by a sync of
its file system (a durable copy; on the disk only) and to the XOR-only floor, the CPU seconds
(user + system of the whole process tree, from wait4), the write calls of the process, the
flush calls (fsync, fdatasync, syncfs, sync; counted by one more run under strace -f -c, when
strace is installed; in parentheses the writeback starts, sync_file_range) and its peak memory.
On the disk, every run starts with its file system synced, so that no run flushes another's data.

The floor (bench/xor_floor.cpp) does vok's reads and writes with a constant pad for a
keystream: what vok takes beyond it is the cipher. When it is not built it is compiled here
with the system's c++. vok reads its dialogue from standard input: the file name (or
pattern), then the password; its output goes to a file, as into a pipe. Tools that are
missing (openssl, age) are skipped with a note. The sections of an existing results.md
from its first "## " heading on (figures measured by hand: ARM64, "Tried and dropped", the
commit window) are kept as they are.
"""

import argparse
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PASSWORD = "bench-password-0001"
BLOCKS_PER_CHUNK = 8192  # 256 KiB chunks of 32-byte blocks
KEY_HEX = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
IV_HEX = "000102030405060708090a0b0c0d0e0f"
KEPT_SECTION = "## Tried and dropped"


class Tool:
    """One command of a case. `single` tools run as one process for the whole case, so that
    their write calls mean something; a shell loop over files does not."""

    def __init__(self, name, command, stdin_text=None, single=True):
        self.name, self.command, self.stdin_text, self.single = name, command, stdin_text, single
        self.check = None  # run after each run, before the outputs are cleaned away


def run_once(measurer, command, cwd, stdin_text):
    """Wall seconds, CPU seconds (user + system of the process and all it waited for), write
    calls of the process itself and peak memory (KiB), through bench/measure_child.cpp."""
    with tempfile.TemporaryFile() as stdin_file, tempfile.TemporaryFile() as out_file, \
            tempfile.NamedTemporaryFile(mode="r") as report:
        if stdin_text:
            stdin_file.write(stdin_text.encode())
            stdin_file.seek(0)
        start = time.perf_counter()
        subprocess.run([measurer, report.name] + command, cwd=cwd, stdin=stdin_file, stdout=out_file,
                       stderr=subprocess.STDOUT, check=False)
        elapsed = time.perf_counter() - start
        code, cpu, writes, peak = report.read().split()
        if int(code) != 0:
            out_file.seek(0)
            tail = out_file.read().decode(errors="replace")[-2000:]
            raise RuntimeError(f"{' '.join(command[:3])} ... failed ({code}): {tail}")
    return elapsed, float(cpu), int(writes) if int(writes) >= 0 else None, int(peak)


FLUSH_CALLS = ("fsync", "fdatasync", "syncfs", "sync")


def count_flushes(command, cwd, stdin_text):
    """(flush calls, sync_file_range calls) of one run of `command` and all it starts, from strace's
    summary; None without strace."""
    strace = shutil.which("strace")
    if not strace:
        return None
    with tempfile.NamedTemporaryFile(mode="r") as summary, tempfile.TemporaryFile() as stdin_file:
        if stdin_text:
            stdin_file.write(stdin_text.encode())
            stdin_file.seek(0)
        subprocess.run([strace, "-f", "-c", "-o", summary.name, "-e",
                        "trace=" + ",".join(FLUSH_CALLS + ("sync_file_range",))] + command,
                       cwd=cwd, stdin=stdin_file, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        calls = {}
        for line in summary.read().splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in FLUSH_CALLS + ("sync_file_range",) and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    return sum(calls.get(name, 0) for name in FLUSH_CALLS), calls.get("sync_file_range", 0)


def measure(measurer, case, tools, cwd, runs, data_bytes, before, results, flushes=False):
    """Appends one row per tool: (case, tool, seconds, MB/s, cpu, writes, peak KiB, flushes)."""
    samples = {t.name: [] for t in tools}
    for _ in range(runs):
        for tool in tools:
            before()
            samples[tool.name].append(run_once(measurer, tool.command, cwd, tool.stdin_text))
            if tool.check:
                tool.check()
    flush_counts = {}
    if flushes:
        for tool in tools:
            before()
            flush_counts[tool.name] = count_flushes(tool.command, cwd, tool.stdin_text)
    before()
    for tool in tools:
        rows = samples[tool.name]
        seconds = statistics.median(r[0] for r in rows)
        cpu = statistics.median(r[1] for r in rows)
        writes = statistics.median(r[2] for r in rows) if tool.single and rows[0][2] is not None else None
        peak = max(r[3] for r in rows)
        results.append((case, tool.name, seconds, data_bytes / seconds / 1e6, cpu, writes, peak,
                        flush_counts.get(tool.name)))
        print(f"  {case}: {tool.name}: {seconds:.3f} s, {cpu:.2f} CPU s", file=sys.stderr)


class BusyMachine:
    """One busy loop per processor but one, for the length of a case."""

    def __init__(self):
        self.loops = []

    def __enter__(self):
        count = max((os.cpu_count() or 1) - 1, 1)
        # Each loop ends with this script, however it ends (PR_SET_PDEATHSIG, SIGTERM).
        loop = "import ctypes, signal\nctypes.CDLL(None).prctl(1, signal.SIGTERM)\nwhile True: pass"
        self.loops = [subprocess.Popen([sys.executable, "-c", loop]) for _ in range(count)]
        time.sleep(0.5)  # let them reach their processors
        return self

    def __exit__(self, *_):
        for loop in self.loops:
            loop.send_signal(signal.SIGTERM)
        for loop in self.loops:
            loop.wait()


def machine():
    model, cores, detail = platform.processor() or "unknown", os.cpu_count(), ""
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout
        fields = dict(line.split(":", 1) for line in out.splitlines() if ":" in line)
        model = fields.get("Model name", model).strip()
        if "CPU family" in fields and "Model" in fields:
            detail = f" (family {fields['CPU family'].strip()}, model {fields['Model'].strip()})"
    except (OSError, subprocess.CalledProcessError):
        pass
    return f"{model}{detail}, {cores} logical CPUs, Linux {platform.release()}"


def kernel_rows(kernel_bench, quick):
    if not kernel_bench or not os.path.exists(kernel_bench):
        return []
    # Repetitions of the kernels interleave at random, so a slow spell does not fall on one alone.
    repetitions, min_time = ("3", "0.05") if quick else ("9", "0.2")
    out = subprocess.run([kernel_bench, "--benchmark_filter=BM_TransformChunk|BM_Stage",
                          f"--benchmark_repetitions={repetitions}", f"--benchmark_min_time={min_time}",
                          "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    stage_names = {"chain": "avx2 chain stage", "registers": "avx2 register stage"}
    best = {}  # name: (MB/s, ns a block, cycles a block) of its fastest repetition
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"].split("/")[-1]
        if b["run_name"].startswith("BM_Stage"):
            name = stage_names.get(name, name)
        row = (b["bytes_per_second"] / 1e6, b.get("ns_per_block"), b.get("cycles_per_block"))
        if row[0] > best.get(name, (0.0,))[0]:
            best[name] = row
    # The kernels in the order vok_bench registers them, which is the kernel list's.
    listed = subprocess.run([kernel_bench, "--benchmark_list_tests"],
                            capture_output=True, text=True, check=True).stdout
    order = [n.split("/")[-1] for n in listed.split() if n.startswith("BM_TransformChunk/")] + \
        ["avx2 chain stage", "avx2 register stage"]
    return [(name, *best[name]) for name in order if name in best] + \
           [(name, *row) for name, row in best.items() if name not in order]


def chosen_kernel(vok):
    """The kernel vok runs here, from its --version line, or None."""
    try:
        out = subprocess.run([vok, "--version"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.search(r"[Kk]ernel: (\w+)", out)
    return found.group(1) if found else None


def instruction_counts(kernel_count, names):
    """Instructions a block of each kernel, by callgrind: the difference of runs over 3 and 1
    chunks, so that the start and the key preparation drop out. {(name, what): count}; a kernel
    valgrind cannot run (it has no AVX-512, so not the GFNI kernel) is left out."""
    valgrind = shutil.which("valgrind")
    if not valgrind or not kernel_count or not os.path.exists(kernel_count):
        return {}

    def collected(name, what, chunks):
        run = subprocess.run([valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null", kernel_count, name,
                              what, str(chunks)], capture_output=True, text=True)
        found = re.search(r"Collected : (\d+)", run.stderr)
        return int(found.group(1)) if run.returncode == 0 and found else None

    jobs = [(name, what) for name in names for what in ("transform", "keystream")] + \
        [("avx2", "registers"), ("avx2", "chain")]
    counts = {}
    for name, what in jobs:
        one, three = collected(name, what, 1), collected(name, what, 3)
        if one is not None and three is not None:
            counts[(name, what)] = (three - one) / (2 * BLOCKS_PER_CHUNK)
    return counts


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            piece = min(left, 16 * 1024 * 1024)
            f.write(os.urandom(piece))
            left -= piece


def find_helper(name, requested, root, scratch):
    """A helper of bench/ as built by CMake, or else compiled here with the system's c++."""
    if requested and os.path.exists(requested):
        return os.path.abspath(requested)
    compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if not compiler:
        return None
    built = os.path.join(scratch, name)
    source = {"vok_xor_floor": "xor_floor.cpp", "vok_measure_child": "measure_child.cpp"}[name]
    subprocess.run([compiler, "-O2", "-std=c++20", "-o", built, os.path.join(root, "bench", source)], check=True)
    return built


def sync_file_system(directory):
    """Everything written before on the file system of `directory` on disk, untimed."""
    subprocess.run(["sync", "-f", directory], check=False)


def big_file_tools(vok, floor, openssl, age, recipient, durable=False, forced_kernel=None):
    tools = [Tool("cp", ["cp", "big.bin", "big.out"])]
    if durable:
        tools.append(Tool("cp, then sync", ["sh", "-c", "cp big.bin big.out && sync -f big.out"], single=False))
    if floor:
        tools.append(Tool("XOR-only floor", [floor, "big.bin", "big.out"]))
    if openssl:
        tools.append(Tool("openssl enc -chacha20", [openssl, "enc", "-chacha20", "-K", KEY_HEX, "-iv", IV_HEX,
                                                    "-in", "big.bin", "-out", "big.out"]))
    if recipient:
        tools.append(Tool("age", [age, "-r", recipient, "-o", "big.out", "big.bin"]))
    tools.append(Tool("vok", [vok], f"big.bin\n{PASSWORD}\n"))
    if forced_kernel:
        # What a CPU without the chosen kernel's instructions runs (GFNI: the AVX2 kernel).
        tools.append(Tool(f"vok, VOK_KERNEL={forced_kernel}", ["env", f"VOK_KERNEL={forced_kernel}", vok],
                          f"big.bin\n{PASSWORD}\n"))
    return tools


def big_file_case(measurer, case, directory, size, tools, runs, results, on_disk=False):
    """Every tool writes a new file into an empty place: no output of an earlier run is left to
    be truncated or to hold memory (/dev/shm is memory)."""
    write_random(os.path.join(directory, "big.bin"), size)

    def clean():
        for name in ("big.out", "big.bin.vok"):
            if os.path.exists(os.path.join(directory, name)):
                os.unlink(os.path.join(directory, name))
        if on_disk:
            sync_file_system(directory)

    try:
        measure(measurer, case, tools, directory, runs, size, clean, results, flushes=on_disk)
    finally:
        clean()
        os.unlink(os.path.join(directory, "big.bin"))


def batch_case(measurer, case, work, count, size, vok, openssl, age, recipient, runs, results, on_disk=False):
    """cp and vok run one process for the whole set; openssl and age take one file per process
    (in /dev/shm only: on the disk the case is about flushing, beside a durable copy)."""
    source = os.path.join(work, "batch")
    copies = os.path.join(work, "batch_copy")
    os.mkdir(source)
    names = [f"f{i:05d}.bin" for i in range(count)]
    for name in names:
        with open(os.path.join(source, name), "wb") as f:
            f.write(os.urandom(size))

    def clean():
        shutil.rmtree(copies, ignore_errors=True)
        os.mkdir(copies)
        for name in os.listdir(source):
            if not name.endswith(".bin"):
                os.unlink(os.path.join(source, name))
        if on_disk:
            sync_file_system(work)

    copy = ["cp"] + [f"batch/{n}" for n in names] + ["batch_copy/"]
    tools = [Tool("cp (one process)", copy)]
    if on_disk:
        tools.append(Tool("cp, then sync", ["sh", "-c", '"$0" "$@" && sync -f batch_copy'] + copy, single=False))
        openssl = recipient = None
    if openssl:
        tools.append(Tool("openssl enc -chacha20 (one process per file)",
                          ["sh", "-c", f'for f in batch/*.bin; do "{openssl}" enc -chacha20 -K {KEY_HEX} '
                                       f'-iv {IV_HEX} -in "$f" -out "batch_copy/${{f#batch/}}" || exit 1; done'],
                          single=False))
    if recipient:
        tools.append(Tool("age (one process per file)",
                          ["sh", "-c", f'for f in batch/*.bin; do "{age}" -r {recipient} '
                                       f'-o "batch_copy/${{f#batch/}}" "$f" || exit 1; done'], single=False))
    tools.append(Tool("vok (one batch)", [vok], f"batch/*\n{PASSWORD}\n"))
    def check_vok():
        produced = [n for n in os.listdir(source) if n.endswith(".vok")]
        if len(produced) != count:
            raise RuntimeError(f"vok wrote {len(produced)} outputs for {count} files")

    tools[-1].check = check_vok
    try:
        measure(measurer, case, tools, work, runs, count * size, clean, results, flushes=on_disk)
    finally:
        shutil.rmtree(source, ignore_errors=True)
        shutil.rmtree(copies, ignore_errors=True)


def main():
    # A SIGTERM ends the run like Ctrl-C: the busy loops are stopped and the files removed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vok", default=os.path.join(root, "build/release/vok"))
    parser.add_argument("--floor", default=os.path.join(root, "build/release/bench/vok_xor_floor"))
    parser.add_argument("--kernel-bench", default=os.path.join(root, "build/release/bench/vok_bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--disk-dir", default=os.path.join(root, "build"),
                        help="a directory on a disk-backed filesystem (default: the build directory)")
    parser.add_argument("--quick", action="store_true", help="a smoke run: small files, one run each")
    parser.add_argument("--out", default=None, help="where results.md and results.png go (default: bench/, "
                                                    "or nowhere with --quick)")
    parser.add_argument("--checkout", help="what vok was built from, when not this checkout's HEAD")
    parser.add_argument("--note", action="append", default=[], help="a line to add under the table")
    args = parser.parse_args()
    load_before = os.getloadavg()[0]  # before any case: the busy case raises it
    if args.quick:
        args.runs, args.big_mib = 1, min(args.big_mib, 64)
    out_dir = args.out or (None if args.quick else here)
    vok = os.path.abspath(args.vok)
    if not os.path.exists(vok):
        sys.exit(f"{vok} not found: build it first (cmake --preset release && cmake --build --preset release)")

    notes = list(args.note)
    openssl = shutil.which("openssl")
    age, age_keygen = shutil.which("age"), shutil.which("age-keygen")
    if not openssl:
        notes.append("openssl not installed: skipped (apt-get install -y openssl)")
    if not (age and age_keygen):
        notes.append("age not installed: skipped (apt-get install -y age)")

    work = tempfile.mkdtemp(prefix="vok_bench.", dir="/dev/shm")
    disk = tempfile.mkdtemp(prefix="vok_bench.", dir=args.disk_dir)
    results = []
    try:
        measurer = find_helper("vok_measure_child", os.path.join(os.path.dirname(args.floor), "vok_measure_child"),
                               root, work)
        if not measurer:
            sys.exit("bench/measure_child.cpp is not built and there is no C++ compiler to build it")
        floor = find_helper("vok_xor_floor", args.floor, root, work)
        recipient = None
        if age and age_keygen:
            key_file = os.path.join(work, "age.key")
            subprocess.run([age_keygen, "-o", key_file], capture_output=True, check=True)
            with open(key_file, encoding="ascii") as f:
                recipient = re.search(r"public key: (\S+)", f.read()).group(1)

        big_bytes = args.big_mib * 1024 * 1024
        big = f"{args.big_mib} MiB file" if args.big_mib != 1024 else "1 GiB file"
        forced = None if args.quick or chosen_kernel(vok) in ("avx2", None) else "avx2"
        tools = big_file_tools(vok, floor, openssl, age, recipient, forced_kernel=forced)
        big_file_case(measurer, f"{big}, /dev/shm", work, big_bytes, tools, args.runs, results)
        with BusyMachine() as busy:
            big_file_case(measurer, f"{big}, /dev/shm, {len(busy.loops)} busy loops", work, big_bytes, tools, args.runs,
                          results)
        fs_type = filesystem_type(disk)
        big_file_case(measurer, f"{big}, disk ({fs_type})", disk, big_bytes,
                      big_file_tools(vok, floor, openssl, age, recipient, durable=True, forced_kernel=forced),
                      args.runs, results,
                      on_disk=True)

        batches = ((50, 1024 * 1024), (200, 4096)) if args.quick else ((300, 1024 * 1024), (2000, 4096))
        for count, size in batches:
            label = f"{size // (1024 * 1024)} MiB" if size >= 1024 * 1024 else f"{size // 1024} KiB"
            batch_case(measurer, f"{count} files of {label}, /dev/shm", work, count, size, vok, openssl, age, recipient,
                       args.runs, results)
            batch_case(measurer, f"{count} files of {label}, disk ({fs_type})", disk, count, size, vok, openssl, age,
                       recipient, args.runs, results, on_disk=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)

    kernels = kernel_rows(os.path.abspath(args.kernel_bench), args.quick)
    counts = {} if args.quick else instruction_counts(
        os.path.join(os.path.dirname(os.path.abspath(args.kernel_bench)), "vok_kernel_count"),
        [k[0] for k in kernels if " " not in k[0]])
    if kernels and not counts and not args.quick:
        notes.append("instructions a block not counted: valgrind or vok_kernel_count missing")
    text = markdown(results, kernels, counts, notes, args.runs, args.checkout or f"checkout {commit_of()}", load_before)
    if out_dir:
        os.makedirs(out_dir, exist_ok=True)
        path = os.path.join(out_dir, "results.md")
        write_markdown(path, text)
        write_chart(os.path.join(out_dir, "results.png"), results, kernels)
        with open(path, encoding="utf-8") as f:
            print(f.read())
    else:
        print(text)


def filesystem_type(path):
    try:
        return subprocess.run(["df", "--output=fstype", path], capture_output=True, text=True,
                              check=True).stdout.split()[-1]
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def commit_of():
    try:
        return subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short",
                               "HEAD"], capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def markdown(results, kernels, counts, notes, runs, checkout, load_before):
    base = {}
    for case, tool, seconds, _rate, cpu, *_ in results:
        if tool.startswith("cp, then sync"):
            base.setdefault(case, {})["durable"] = seconds
        elif tool.startswith("cp"):
            base.setdefault(case, {})["cp"] = seconds
        if tool == "XOR-only floor":
            base.setdefault(case, {})["floor"] = seconds
        if tool == "age":
            base.setdefault(case, {})["age_cpu"] = cpu
    lines = [
        "# vok benchmark results",
        "",
        f"Machine: {machine()}. Medians of {runs} runs each, all in one run of bench/run_bench.py "
        f"({time.strftime('%Y-%m-%d %H:%M')}, vok of {checkout}, load average before it "
        f"{load_before:.1f}).",
        "",
        "| Case | Tool | Median time (s) | MB/s | vs cp | vs cp, then sync | vs floor | CPU s | CPU vs age | "
        "Write calls | Flush calls | Peak memory (MiB) |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]

    def ratio(case, key, seconds):
        reference = base.get(case, {}).get(key)
        return f"{reference / seconds:.2f}x" if reference else "-"

    def cpu_vs_age(case, cpu):
        age_cpu = base.get(case, {}).get("age_cpu")
        return f"{cpu / age_cpu:.2f}x" if age_cpu else "-"

    for case, tool, seconds, rate, cpu, writes, peak, flushes in results:
        write_text = f"{writes:,.0f}" if writes is not None else "-"
        flush_text = "-" if flushes is None else f"{flushes[0]:,}" + (f" ({flushes[1]:,})" if flushes[1] else "")
        lines.append(f"| {case} | {tool} | {seconds:.3f} | {rate:.0f} | {ratio(case, 'cp', seconds)} | "
                     f"{ratio(case, 'durable', seconds)} | {ratio(case, 'floor', seconds)} | {cpu:.2f} | "
                     f"{cpu_vs_age(case, cpu)} | {write_text} | {flush_text} | {peak / 1024:.1f} |")
    if kernels:
        reference = {name: rate for name, rate, *_ in kernels}.get("reference")
        lines += ["", "Keystream kernels (bench/keystream_bench.cpp, 256 KiB chunks, best of the repetitions, "
                      "interleaved; cycles at the clock measured in the same run; instructions a block counted "
                      "by callgrind over bench/kernel_count.cpp, the difference of 3 chunks and 1, for the data "
                      "XORed in place and for the keystream alone as the workers make it; valgrind has no AVX-512, "
                      "so the GFNI kernel is not counted):", "",
                  "| Kernel | MB/s | vs reference | ns per block | cycles per block | instructions per block | "
                  "instructions per block, keystream alone |", "|---|---:|---:|---:|---:|---:|---:|"]
        stage_of = {"avx2 chain stage": ("avx2", "chain"), "avx2 register stage": ("avx2", "registers")}
        for name, rate, ns, cycles in kernels:
            ns_text = f"{ns:.1f}" if ns else "-"
            cycles_text = f"{cycles:.0f}" if cycles else "-"
            whole = counts.get(stage_of.get(name, (name, "transform")))
            alone = counts.get((name, "keystream"))
            lines.append(f"| {name} | {rate:.0f} | {f'{rate / reference:.1f}x' if reference else '-'} | "
                         f"{ns_text} | {cycles_text} | {f'{whole:.0f}' if whole else '-'} | "
                         f"{f'{alone:.0f}' if alone else '-'} |")
    lines += ["", "Notes:", "",
              "- CPU s is user plus system time of the process and everything it waited for (wait4); "
              "write calls are those of the process itself (/proc/PID/io), shown for tools that run as one "
              "process.",
              "- The XOR-only floor (bench/xor_floor.cpp) reads 256 KiB at a time, XORs a constant pad, writes, "
              "and flushes the new file to disk (not on tmpfs, which has no disk) and renames it as vok does; "
              "cp does not flush.",
              "- The busy case runs one busy loop per processor but one for its whole length.",
              "- \"cp, then sync\" is cp followed by `sync -f` (one syncfs of the output's file system): a "
              "durable copy, the fair match for vok on a disk, which flushes every output before it names it. "
              "Every run on the disk starts with that file system synced (untimed). Flush calls (fsync, "
              "fdatasync, syncfs, sync; in parentheses the writeback starts, sync_file_range) come from one "
              "more run of each tool under strace -f -c.",
              "- openssl and age take one file per process in the batch cases; cp and vok run one process "
              "for the whole set."]
    lines += [f"- {n}" for n in notes]
    return "\n".join(lines) + "\n"


def write_markdown(path, text):
    """The sections of an earlier results.md (from its first "## " heading on: figures measured
    by hand, such as "Tried and dropped") go on after the new tables."""
    kept = f"\n{KEPT_SECTION}\n\nWhat was tried to make vok faster and left out, with its figure.\n"
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
        first = re.search(r"^## ", old, re.MULTILINE)
        if first:
            kept = "\n" + old[first.start():]
    with open(path, "w", encoding="utf-8") as f:
        f.write(text + kept.rstrip("\n") + "\n")


def write_chart(path, results, kernels):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib missing (apt-get install -y python3-matplotlib): no chart written", file=sys.stderr)
        return
    cases = list(dict.fromkeys(case for case, *_ in results))
    columns = len(cases) + (1 if kernels else 0)
    fig, axes = plt.subplots(2, columns, figsize=(4.2 * columns, 8), squeeze=False)

    def colour(tool):
        return "#888888" if tool.startswith("cp") else "#cc4444" if tool.startswith("vok") else \
            "#44aa77" if tool.startswith("XOR") else "#4477aa"

    def short(tool):
        return tool.split(" (")[0].replace("openssl enc -chacha20", "openssl").replace("XOR-only floor", "floor")

    for column, case in enumerate(cases):
        rows = [(short(tool), rate, cpu, colour(tool)) for c, tool, _, rate, cpu, *_ in results if c == case]
        for row, (value_index, label, fmt) in enumerate(((1, "MB/s (higher is better)", "%.0f"),
                                                          (2, "CPU seconds (lower is better)", "%.2f"))):
            ax = axes[row][column]
            bars = ax.bar([r[0] for r in rows], [r[value_index] for r in rows], color=[r[3] for r in rows])
            ax.bar_label(bars, fmt=fmt, fontsize=8)
            ax.set_title(case, fontsize=9)
            ax.set_ylabel(label, fontsize=8)
            ax.tick_params(axis="x", rotation=30, labelsize=8)
    if kernels:
        ax = axes[0][-1]
        labels = [k.replace(" ", "\n", 1) if " " in k else k for k, *_ in kernels]
        bars = ax.bar(labels, [r for _, r, *_ in kernels], color="#cc4444")
        ax.bar_label(bars, fmt="%.0f", fontsize=8)
        ax.set_title("keystream kernels, 256 KiB chunks", fontsize=9)
        ax.set_ylabel("MB/s", fontsize=8)
        ax.tick_params(axis="x", rotation=30, labelsize=8)
        axes[1][-1].axis("off")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


if __name__ == "__main__":
    main()
