#!/usr/bin/python3
"""Whole runs as a user meets them, side by side with cp, openssl enc -chacha20 and age.

  bench/run_bench.py [--vok build/release/vok] [--kernel-bench build/release/bench/vok_bench]
                     [--runs 3] [--big-mib 1024] [--files 2000] [--out bench]

Cases: one big file in /dev/shm, and many 4 KiB files in one batch. Every command runs several
times, the tools taking turns; the table shows medians, MB/s, the speed as a ratio to cp, and
the peak memory that /usr/bin/time -v reports. Writes results.md (Markdown table) and results.png (bar chart).
vok reads its dialogue from standard input: the file name (or pattern), then the password.
Tools that are missing are skipped with a note.
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PASSWORD = "bench-password-0001"
KEY_HEX = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
IV_HEX = "000102030405060708090a0b0c0d0e0f"


def run_timed(command, cwd, stdin_text=None):
    """Wall time of one run and its peak resident memory (KiB) from /usr/bin/time -v."""
    full = ["/usr/bin/time", "-v"] + command
    start = time.perf_counter()
    done = subprocess.run(full, cwd=cwd, input=stdin_text.encode() if stdin_text else None,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {done.stderr.decode(errors='replace')[-2000:]}")
    found = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return elapsed, int(found.group(1)) if found else 0


def measure_all(tools, cwd, runs):
    """Median time and peak memory of each (name, command, stdin_text, before) entry. The tools
    take turns, one run each per round, so that a slow spell of a shared machine falls on all of
    them alike rather than on whichever tool ran during it."""
    times = {name: [] for name, _, _, _ in tools}
    peaks = {name: 0 for name, _, _, _ in tools}
    for _ in range(runs):
        for name, command, stdin_text, before in tools:
            if before:
                before()
            t, peak = run_timed(command, cwd, stdin_text)
            times[name].append(t)
            peaks[name] = max(peaks[name], peak)
    return {name: (statistics.median(times[name]), peaks[name]) for name in times}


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


def kernel_rows(kernel_bench):
    if not kernel_bench or not os.path.exists(kernel_bench):
        return []
    # Repetitions of the kernels interleave at random, so a slow spell does not fall on one alone.
    out = subprocess.run([kernel_bench, "--benchmark_filter=BM_TransformChunk|BM_Stage",
                          "--benchmark_repetitions=9", "--benchmark_min_time=0.2",
                          "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    # The stages of the AVX2 kernel run on two threads of their own for large files.
    stage_names = {"chain": "avx2 chain stage", "registers": "avx2 register stage"}
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"].split("/")[-1]
        if b["run_name"].startswith("BM_Stage"):
            name = stage_names.get(name, name)
        rate = b["bytes_per_second"] / 1e6
        best[name] = max(best.get(name, 0.0), rate)
    order = ("reference", "portable", "ssse3", "avx2", "avx2 chain stage", "avx2 register stage")
    return [(name, best[name]) for name in order if name in best]


def remove_matching(directory, suffixes):
    for name in os.listdir(directory):
        if name.endswith(suffixes):
            os.unlink(os.path.join(directory, name))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vok", default=os.path.join(root, "build/release/vok"))
    parser.add_argument("--kernel-bench", default=os.path.join(root, "build/release/bench/vok_bench"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--out", default=here)
    parser.add_argument("--note", action="append", default=[], help="a line to add under the table")
    args = parser.parse_args()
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
    results = []  # (case, tool, seconds, MB/s, peak KiB)
    try:
        recipient = None
        if age and age_keygen:
            key_file = os.path.join(work, "age.key")
            subprocess.run([age_keygen, "-o", key_file], capture_output=True, check=True)
            with open(key_file, encoding="ascii") as f:
                recipient = re.search(r"public key: (\S+)", f.read()).group(1)

        # One big file.
        big_bytes = args.big_mib * 1024 * 1024
        big_case = f"{args.big_mib} MiB file" if args.big_mib != 1024 else "1 GiB file"
        with open(os.path.join(work, "big.bin"), "wb") as f:
            left = big_bytes
            while left:
                piece = min(left, 16 * 1024 * 1024)
                f.write(os.urandom(piece))
                left -= piece
        # Every tool writes a new file into an empty place: no output of an earlier run is left
        # to be truncated or to hold memory (/dev/shm is memory).
        def clean_big():
            for name in ("big.copy", "big.chacha", "big.age", "big.bin.vok"):
                if os.path.exists(os.path.join(work, name)):
                    os.unlink(os.path.join(work, name))

        big_tools = [("cp", ["cp", "big.bin", "big.copy"], None, clean_big)]
        if openssl:
            big_tools.append(("openssl enc -chacha20", [openssl, "enc", "-chacha20", "-K", KEY_HEX, "-iv", IV_HEX,
                                                        "-in", "big.bin", "-out", "big.chacha"], None, clean_big))
        if recipient:
            big_tools.append(("age", [age, "-r", recipient, "-o", "big.age", "big.bin"], None, clean_big))
        big_tools.append(("vok", [vok], f"big.bin\n{PASSWORD}\n", clean_big))
        measured = measure_all(big_tools, work, args.runs)
        for tool, _, _, _ in big_tools:
            seconds, peak = measured[tool]
            results.append((big_case, tool, seconds, big_bytes / seconds / 1e6, peak))
        clean_big()

        # Many small files in one batch.
        small = os.path.join(work, "small")
        copy_dir = os.path.join(work, "small_copy")
        os.mkdir(small)
        names = [f"f{i:05d}.bin" for i in range(args.files)]
        for name in names:
            with open(os.path.join(small, name), "wb") as f:
                f.write(os.urandom(4096))
        small_bytes = 4096 * args.files
        small_case = f"{args.files} files of 4 KiB"

        def fresh_copy_dir():
            shutil.rmtree(copy_dir, ignore_errors=True)
            os.mkdir(copy_dir)

        def clean_small():
            remove_matching(small, (".vok", ".chacha", ".age", ".out"))

        # cp and vok are one process for the whole set; openssl and age take one file per process.
        small_tools = [("cp", ["sh", "-c", "cp small/* small_copy/"], None, fresh_copy_dir)]
        if openssl:
            small_tools.append(("openssl enc -chacha20 (one process per file)",
                                ["sh", "-c", f'for f in small/*.bin; do "{openssl}" enc -chacha20 -K {KEY_HEX} '
                                             f'-iv {IV_HEX} -in "$f" -out "$f.chacha" || exit 1; done'],
                                None, clean_small))
        if recipient:
            small_tools.append(("age (one process per file)",
                                ["sh", "-c", f'for f in small/*.bin; do "{age}" -r {recipient} -o "$f.age" "$f" '
                                             f'|| exit 1; done'], None, clean_small))
        small_tools.append(("vok (one batch)", [vok], f"small/*\n{PASSWORD}\n", clean_small))
        measured = measure_all(small_tools, work, args.runs)
        for tool, _, _, _ in small_tools:
            seconds, peak = measured[tool]
            results.append((small_case, tool, seconds, small_bytes / seconds / 1e6, peak))
        produced = [n for n in os.listdir(small) if n.endswith(".vok")]
        if len(produced) != args.files:
            raise RuntimeError(f"vok wrote {len(produced)} outputs for {args.files} files")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    kernels = kernel_rows(os.path.abspath(args.kernel_bench))
    write_markdown(os.path.join(args.out, "results.md"), results, kernels, notes, args.runs)
    write_chart(os.path.join(args.out, "results.png"), results, kernels)
    with open(os.path.join(args.out, "results.md"), encoding="utf-8") as f:
        print(f.read())


def write_markdown(path, results, kernels, notes, runs):
    cp_time = {case: seconds for case, tool, seconds, _, _ in results if tool == "cp"}
    lines = [
        "# vok benchmark results",
        "",
        f"Machine: {machine()}. Files in /dev/shm; medians of {runs} runs each, all in one session "
        f"({time.strftime('%Y-%m-%d')}). Produced by bench/run_bench.py.",
        "",
        "| Case | Tool | Median time (s) | MB/s | Speed vs cp | Peak memory (MiB) |",
        "|---|---|---:|---:|---:|---:|",
    ]
    for case, tool, seconds, rate, peak in results:
        ratio = cp_time[case] / seconds if case in cp_time else float("nan")
        lines.append(f"| {case} | {tool} | {seconds:.3f} | {rate:.0f} | {ratio:.2f}x | {peak / 1024:.1f} |")
    if kernels:
        reference = dict(kernels).get("reference")
        lines += ["", "Keystream kernels (bench/keystream_bench.cpp, 256 KiB chunks, best of 9, interleaved):", "",
                  "| Kernel | MB/s | vs reference |", "|---|---:|---:|"]
        for name, rate in kernels:
            ratio = f"{rate / reference:.1f}x" if reference else "-"
            lines.append(f"| {name} | {rate:.0f} | {ratio} |")
    if notes:
        lines += [""] + [f"Note: {n}" for n in notes]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def write_chart(path, results, kernels):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib missing (apt-get install -y python3-matplotlib): no chart written", file=sys.stderr)
        return
    cases = list(dict.fromkeys(case for case, *_ in results))
    panels = len(cases) + (1 if kernels else 0)
    fig, axes = plt.subplots(1, panels, figsize=(5 * panels, 4.5))
    for ax, case in zip(axes, cases):
        rows = [(tool.split(" (")[0], rate) for c, tool, _, rate, _ in results if c == case]
        bars = ax.bar([t for t, _ in rows], [r for _, r in rows],
                      color=["#888888" if t == "cp" else "#cc4444" if t.startswith("vok") else "#4477aa"
                             for t, _ in rows])
        ax.bar_label(bars, fmt="%.0f")
        ax.set_title(case)
        ax.set_ylabel("MB/s (higher is better)")
        ax.tick_params(axis="x", rotation=20)
    if kernels:
        ax = axes[-1]
        # "avx2 chain stage" -> "avx2\nchain stage": the stage names are long for one line.
        labels = [k.replace(" ", "\n", 1) if " " in k else k for k, _ in kernels]
        bars = ax.bar(labels, [r for _, r in kernels], color="#cc4444")
        ax.bar_label(bars, fmt="%.0f")
        ax.set_title("keystream kernels, 256 KiB chunks")
        ax.set_ylabel("MB/s")
        ax.tick_params(axis="x", rotation=20)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


if __name__ == "__main__":
    main()
