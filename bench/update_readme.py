#!/usr/bin/env python3
"""Rewrites the README's "## Performance" section (up to "## Layout") from
the last run in bench/results/ (table.md, machine.txt): the text, then the
1080p one-thread table, the 2160p thread table, the kernel sets, the
same-work check and the targets, copied from table.md. Run it after
scripts/bench.sh when the README should show that run:

    python3 bench/update_readme.py
"""
import os
import re
import textwrap

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

HEAD = '## Performance\n\nOne command builds and runs the whole comparison (about four minutes):\n\n```sh\nscripts/bench.sh              # set-up, build, velmora.auf under Wine, native benchmark, table, CSV, plot\nscripts/bench.sh --quick      # the same with short runs, for a quick look\n```\n\nIt builds the native preset\'s benchmark `velmora_bench` (Google Benchmark,\nin `build/bench`) and, with the windows preset, `velmora.auf` with the timing\nprogram `velmora_wintime.exe` (in `build/bench-win`, Wine prefix\n`build/bench-win/wine`). It runs the timing program under Wine first, then the\nbenchmark, prints the table and writes `bench/results/`: `table.md` (the\nwhole table, with the machine noted), `results.csv` (every figure),\n`wine.csv`, `plot.dat` and `plot.png`. `--out=DIR` writes elsewhere;\n`--no-4k`, `--stat=mean` and `--benchmark_filter=REGEX` are passed on to the\nbenchmark.\n\nAll implementations work on the same picture (gradients, saturated colour\nbars, thin coloured lines, small blocks of red "text", noise; luma 0 … 4096,\nchroma −2048 … 2048, converted to 16 bits for the peers). One frame is:\n\n| column | timed work per frame |\n|---|---|\n| Velmora | one `func_proc` call through the filter record (`standin::filter_host`): mode by check-box clicks, N on the track bar. "One thread" (`t0`) is the executor slot left null; `1 … 8` are the stand-in host\'s pool. The input frame is restored before every frame, outside the timing, by the same threads in row bands (one thread for `t0`), as a preceding multi-threaded filter would leave it; a frame written by one thread alone would sit in that core\'s caches and cost the others cross-core fetches (at 2160p, 8 threads: about 4 × the one-thread rate instead of 6 ×). |\n| zimg | both chroma planes (16-bit, full size): Lanczos with taps = N to half width (4:2:2) or half width and height (4:2:0), then point sampling back to full size; graphs and buffers built beforehand; one thread. |\n| swscale | YUV444P16 → YUV422P16 / YUV420P16 with `SWS_LANCZOS`, param = N, then `SWS_POINT` back to YUV444P16, `threads` = 1. swscale also passes luma through its scaler both ways, which is included. |\n| copy | `memcpy` of the whole frame (w × h × 6 bytes), on one thread or in slices over the pool. |\n| Wine | the 32-bit `velmora.auf` loaded with `LoadLibrary` by `velmora_wintime.exe`, `func_proc` on a live FILTER made from the record, executor slot null (or 8 Windows threads), timed with `QueryPerformanceCounter`. |\n\nEach figure is the fastest single frame over all repetitions (5 at 1080p, 3\nat 2160p, each at least 0.1 s, every case\'s repetitions interleaved in random\norder); the CSV also has the minimum over repetitions of the mean frame time\n(`--stat=mean` puts that in the table). The native build is the native preset\n(x86-64, RelWithDebInfo); `velmora.auf` is the windows preset (i686,\nRelease). A 1080p frame and its scratch frame fit in this machine\'s L3\ncache, a 2160p frame does not, which is why the frame copy is so much\ncheaper per pixel at 1080p.\n\n{load_sentence}\n\n```\ndate: {date}, commit {commit}\ncpu: {cpu}\ncompilers: {compilers}\nkernels: {kernels}\n```\n'

TAIL = '\nEvery thread count at both sizes is in\n[`bench/results/table.md`](bench/results/table.md); after a new run,\n`python3 bench/update_readme.py` copies its tables into this section.\n\n![Time per frame against N, 1920 × 1080, one thread](bench/results/plot.png)\n'


def main():
    table = open(os.path.join(root, "bench/results/table.md"), encoding="utf-8").read()
    machine = dict(l.split(": ", 1) for l in
                   open(os.path.join(root, "bench/results/machine.txt"), encoding="utf-8").read().strip().split("\n"))
    sections, cur = {}, None
    for line in table.split("\n"):
        m = re.match(r"^### (.*)$", line)
        if m:
            cur = m.group(1)
            sections[cur] = []
        elif cur is not None:
            sections[cur].append(line)

    def sec(name):
        return "\n".join(sections[name]).strip("\n")

    kernels = re.search(r"^Kernels: (\S+)", table, re.M).group(1)
    load = float(machine["load average at start"].split()[0])
    m = re.search(r"(\d+) logical CPUs", machine["cpu"])
    cpus = int(m.group(1)) if m else os.cpu_count()
    if load > 0.5 * cpus:
        load_sentence = textwrap.fill(
            "The run below was made while other work kept the machine busy (load average %.1f on %d CPUs); "
            "the thread-scaling figures suffer most from that. On a quiet machine run `scripts/bench.sh` "
            "again." % (load, cpus), 78)
    else:
        load_sentence = "The run below (load average %.1f on %d CPUs at the start):" % (load, cpus)
    out = HEAD.format(date=machine["date"], commit=machine["commit"], cpu=machine["cpu"],
                      load_sentence=load_sentence, kernels=kernels, compilers=machine["compilers"])
    out += "\n1920 × 1080, one thread (ms per frame):\n\n" + sec("1920 × 1080, one thread (ms per frame)") + "\n"
    out += ("\n3840 × 2160 through the pool (ms per frame; t0 is the executor slot left null):\n\n"
            + sec("3840 × 2160, threads (ms per frame; t0 = executor slot null)") + "\n")
    kernel_sets = "Kernel sets, 1920 × 1080, one thread (ms per frame)"
    if kernel_sets in sections:
        out += "\nEach kernel set this CPU runs, 1920 × 1080, one thread (ms per frame):\n\n" + sec(kernel_sets) + "\n"
    same = [k for k in sections if k.startswith("Same work")]
    if same:
        body = sec(same[0]).split("\n\n", 1)
        para = ("The same work: zimg's and swscale's results against Velmora's on this frame "
                "(|difference| in chroma code units). " + body[0])
        out += "\n" + textwrap.fill(para, 78) + "\n\n" + body[1] + "\n"
    out += "\nTargets in this run:\n\n" + sec("Targets") + "\n"
    out += TAIL
    path = os.path.join(root, "README.md")
    readme = open(path, encoding="utf-8").read()
    a, b = readme.index("## Performance\n"), readme.index("## Layout\n")
    open(path, "w", encoding="utf-8").write(readme[:a] + out + "\n" + readme[b:])


if __name__ == "__main__":
    main()
