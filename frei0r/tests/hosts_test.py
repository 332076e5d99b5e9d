#!/usr/bin/env python3
"""velmora.so in the real hosts: ffmpeg's frei0r filter and melt (MLT) give,
byte for byte, what velmora-run gives on the same RGBA picture with the same
settings.

Usage: hosts_test.py --plugin-dir DIR --velmora-run EXE GROUP...
Groups: ffmpeg-table, melt-table, alpha, clamps, two-instances, melt-threads.
"""

import argparse
import itertools
import os
import random
import shutil
import subprocess
import sys
import tempfile

WORK = None
ARGS = None
FAILED = []
PASSED = [0]

# (name, frei0r index) in the filter's order.
PARAMS = ["order", "sampling", "siting", "reconstruct", "matrix", "view", "gain", "split"]


def check(ok, what):
    if ok:
        PASSED[0] += 1
    else:
        FAILED.append(what)
        print(f"FAIL: {what}", flush=True)


def run(cmd, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e, timeout=300)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} exited with {p.returncode}:\n"
                           f"{p.stderr.decode(errors='replace')[-2000:]}")
    return p.stdout


def path(name):
    return os.path.join(WORK, name)


def picture(w, h, seed):
    """An RGBA PNG of w x h: hue ramps, saturated stripes, one-pixel lines and
    noise, with alpha that varies; returns its file and its raw bytes."""
    rnd = random.Random(seed)
    px = bytearray(w * h * 4)
    for y in range(h):
        for x in range(w):
            i = 4 * (y * w + x)
            zone = (x * 4 // max(w, 1) + y * 3 // max(h, 1)) % 4
            if zone == 0:
                r, g, b = (x * 7) & 255, (y * 11) & 255, (x * y) & 255
            elif zone == 1:
                r, g, b = ((255, 0, 40) if (x // 2 + y // 3) % 2 else (0, 200, 255))
            elif zone == 2:
                r, g, b = ((240, 30, 30) if x % 5 == 0 or y % 7 == 0 else (30, 90, 30))
            else:
                r, g, b = rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)
            a = 255 if (x + y) % 3 else rnd.randrange(256)
            px[i:i + 4] = bytes((r, g, b, a))
    raw = path(f"in-{w}x{h}-{seed}.rgba")
    with open(raw, "wb") as f:
        f.write(px)
    png = path(f"in-{w}x{h}-{seed}.png")
    run([ARGS.ffmpeg, "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
         f"{w}x{h}", "-i", raw, "-pix_fmt", "rgba", png])
    return png, bytes(px)


def decode(png):
    return run([ARGS.ffmpeg, "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"])


def velmora_run(src, opts, out):
    """velmora-run on src with the settings `opts` (a dict by parameter name,
    as words and numbers velmora-run takes)."""
    cmd = [ARGS.velmora_run, "-q", "-n", str(opts["N"]), "--mode", opts["sampling"],
           "--siting", opts["siting"], "--matrix", opts["matrix"], "--view", opts["view"],
           "--gain", str(opts["G"]), "--split", str(opts["P"]),
           "--reconstruct", opts["reconstruct"]]
    run(cmd + [src, out])
    return decode(out)


def frei0r_values(opts):
    """The frei0r values of a row, in parameter order."""
    return [repr(opts["N"] / 8), opts["sampling"], opts["siting"], opts["reconstruct"],
            opts["matrix"], opts["view"], repr(opts["G"] / 64), repr(opts["P"] / 100)]


def ffmpeg_filter(values):
    # A colon is escaped once for the graph and once for the filter's options.
    return "frei0r=filter_name=velmora:filter_params=" + "|".join(
        v.replace(":", "\\\\:") for v in values)


def via_ffmpeg(src, values, out):
    run([ARGS.ffmpeg, "-v", "error", "-y", "-i", src, "-vf", ffmpeg_filter(values),
         "-pix_fmt", "rgba", out], env={"FREI0R_PATH": ARGS.plugin_dir})
    return decode(out)


def melt_profile(w, h):
    p = path(f"profile-{w}x{h}")
    with open(p, "w") as f:
        f.write(f"description=velmora test\nframe_rate_num=25\nframe_rate_den=1\n"
                f"width={w}\nheight={h}\nprogressive=1\nsample_aspect_num=1\n"
                f"sample_aspect_den=1\ndisplay_aspect_num={w}\ndisplay_aspect_den={h}\n"
                f"colorspace=709\n")
    return p


def via_melt(src, w, h, props, out, threads=None):
    """melt with frei0r.velmora; props: (key, value) pairs, keys by name or index."""
    filt = ["-filter", "frei0r.velmora"] + [f"{k}={v}" for k, v in props]
    if threads:
        filt.append(f"threads={threads}")
    run([ARGS.melt, "-silent", "-quiet", "-profile", melt_profile(w, h), "avformat:" + src,
         "out=0"] + filt + ["-consumer", "avformat:" + out, "vcodec=png", "pix_fmt=rgba",
                            "update=1"],
        env={"FREI0R_PATH": ARGS.plugin_dir, "QT_QPA_PLATFORM": "offscreen"})
    return decode(out)


def table():
    """Every sampling, siting, reconstruction, both matrices, each view and
    N = 0, 3, 8, spread over the rows."""
    recon = ["replicate", "bilinear", "lanczos3"]
    rows = []
    combos = itertools.product(["420", "422"], ["center", "left", "topleft"], [0, 3, 8])
    for i, (sampling, siting, n) in enumerate(combos):
        k = i // 3
        rows.append({"N": n, "sampling": sampling, "siting": siting,
                     "reconstruct": recon[(i + k) % len(recon)],
                     "matrix": ["709", "601"][i % 2], "view": ["result", "difference", "split"][
                         (i + k) % 3], "G": [8, 1, 64, 23][k % 4],
                     "P": [50, 0, 100, 33.3, 12.5, 71][k % 6]})
    for extra in recon[1:]:  # every reconstruction with both samplings
        for sampling in ("420", "422"):
            rows.append({"N": 2, "sampling": sampling, "siting": "left", "reconstruct": extra,
                         "matrix": "709", "view": "result", "G": 8, "P": 50})
    return rows


def describe(opts):
    return " ".join(f"{k}={opts[k]}" for k in
                    ("N", "sampling", "siting", "reconstruct", "matrix", "view", "G", "P"))


def group_ffmpeg_table():
    # Widths multiple of 16 (ffmpeg pads other rows), one beyond 2048.
    for w, h, seed in ((64, 48, 1), (2064, 6, 2)):
        src, _ = picture(w, h, seed)
        for i, opts in enumerate(table()):
            want = velmora_run(src, opts, path(f"vr-{w}-{i}.png"))
            got = via_ffmpeg(src, frei0r_values(opts), path(f"ff-{w}-{i}.png"))
            check(got == want, f"ffmpeg {w}x{h} {describe(opts)}")


def group_melt_table():
    # Odd widths and heights, one beyond 2048; parameters by name, and by
    # index for one picture. (melt itself changes pictures of fewer than 6
    # rows or of 1 or 2 columns, with no filter at all.)
    for w, h, seed, by_index in ((37, 29, 3, False), (2051, 7, 4, True)):
        src, _ = picture(w, h, seed)
        for i, opts in enumerate(table()):
            want = velmora_run(src, opts, path(f"vr-{w}-{i}.png"))
            values = frei0r_values(opts)
            keys = [str(k) for k in range(len(PARAMS))] if by_index else PARAMS
            got = via_melt(src, w, h, list(zip(keys, values)), path(f"melt-{w}-{i}.png"))
            check(got == want, f"melt {w}x{h} {describe(opts)}")


def default_opts(**kw):
    opts = {"N": 2, "sampling": "420", "siting": "center", "reconstruct": "replicate",
            "matrix": "709", "view": "result", "G": 8, "P": 50}
    opts.update(kw)
    return opts


def group_alpha():
    w, h = 48, 32
    src, raw = picture(w, h, 5)
    alpha_in = raw[3::4]
    for view in ("result", "difference", "split"):
        opts = default_opts(view=view, P=25)
        got = via_ffmpeg(src, frei0r_values(opts), path(f"alpha-ff-{view}.png"))
        melt = via_melt(src, w, h, list(zip(PARAMS, frei0r_values(opts))),
                        path(f"alpha-melt-{view}.png"))
        want = velmora_run(src, opts, path(f"alpha-vr-{view}.png"))
        check(got == want and melt == want, f"alpha: {view} view equals velmora-run's")
        alpha = got[3::4]
        if view == "result":
            check(alpha == alpha_in, "alpha: the result keeps alpha")
        elif view == "difference":
            check(alpha == b"\xff" * (w * h), "alpha: the difference view is opaque")
        else:
            b = 25 * w // 100  # the split's first result column, also its line
            ok = all(alpha[r * w + x] == (255 if x == b else alpha_in[r * w + x])
                     for r in range(h) for x in range(w))
            check(ok, "alpha: the split keeps alpha but for its opaque line")
        check(alpha_in.count(255) < len(alpha_in), "alpha: the picture has translucent pixels")


def group_clamps():
    """Numbers outside their range clamp; NaN and unknown words keep the
    value in force (here the default)."""
    w, h = 32, 16
    src, _ = picture(w, h, 6)
    # (frei0r values by name, what velmora-run is given)
    cases = [
        ({"order": "2"}, {"N": 8}),
        ({"order": "-3"}, {"N": 0}),
        ({"order": "1e300"}, {"N": 8}),
        ({"order": "nan"}, {"N": 2}),
        ({"order": "0.3"}, {"N": 2}),     # 8 * 0.3 + 1/2 = 2.9
        ({"order": "0.4375"}, {"N": 4}),  # 3.5 + 1/2: halves go up
        ({"sampling": "4:2:2"}, {"sampling": "422"}),
        ({"sampling": "yuy2"}, {"sampling": "422"}),
        ({"sampling": "444"}, {"sampling": "420"}),
        ({"siting": "top-left"}, {"siting": "topleft"}),
        ({"siting": "Left"}, {"siting": "center"}),
        ({"matrix": "bt601"}, {"matrix": "601"}),
        ({"matrix": "2020"}, {"matrix": "709"}),
        ({"reconstruct": "cubic"}, {"reconstruct": "replicate"}),
        ({"view": "diff"}, {"view": "result"}),
        ({"view": "difference", "gain": "5"}, {"view": "difference", "G": 64}),
        ({"view": "difference", "gain": "0"}, {"view": "difference", "G": 1}),
        ({"view": "difference", "gain": "nan"}, {"view": "difference", "G": 8}),
        ({"view": "split", "split": "7"}, {"view": "split", "P": 100}),
        ({"view": "split", "split": "-1"}, {"view": "split", "P": 0}),
        ({"view": "split", "split": "nan"}, {"view": "split", "P": 50}),
        ({"view": "split", "split": "0.3333"}, {"view": "split", "P": 33.33}),
    ]
    for i, (given, meant) in enumerate(cases):
        want = velmora_run(src, default_opts(**meant), path(f"clamp-vr-{i}.png"))
        values = frei0r_values(default_opts())
        for k, v in given.items():
            values[PARAMS.index(k)] = v
        got = via_ffmpeg(src, values, path(f"clamp-ff-{i}.png"))
        check(got == want, f"ffmpeg {given} acts as {meant}")
        melt = via_melt(src, w, h, list(given.items()), path(f"clamp-melt-{i}.png"))
        check(melt == want, f"melt {given} acts as {meant}")


def group_two_instances():
    """Two instances with different settings in one ffmpeg graph (ffmpeg
    calls init, init, ..., destruct, deinit, destruct, deinit)."""
    w, h = 80, 40
    src, _ = picture(w, h, 7)
    a = default_opts(N=0, sampling="422", matrix="601")
    b = default_opts(N=8, siting="left", view="difference", G=16)
    graph = (f"[0]split[x][y];[x]{ffmpeg_filter(frei0r_values(a))}[a];"
             f"[y]{ffmpeg_filter(frei0r_values(b))}[b]")
    run([ARGS.ffmpeg, "-v", "error", "-y", "-i", src, "-filter_complex", graph,
         "-map", "[a]", "-pix_fmt", "rgba", path("two-a.png"),
         "-map", "[b]", "-pix_fmt", "rgba", path("two-b.png")],
        env={"FREI0R_PATH": ARGS.plugin_dir})
    check(decode(path("two-a.png")) == velmora_run(src, a, path("two-vr-a.png")),
          "two instances: the first one's settings")
    check(decode(path("two-b.png")) == velmora_run(src, b, path("two-vr-b.png")),
          "two instances: the second one's settings")


def group_melt_threads():
    """threads=4: MLT gives one instance of w x h/4 four strips at once. In
    4:2:2 only rows are filtered and reconstructed, so the picture is
    velmora-run's; in 4:2:0 each strip is velmora-run's on that strip."""
    w, h, strips = 45, 96, 4
    src, raw = picture(w, h, 8)
    for sampling in ("422", "420"):
        for view in ("result", "difference", "split"):
            opts = default_opts(sampling=sampling, view=view, N=3, siting="topleft",
                                reconstruct="lanczos3")
            got = via_melt(src, w, h, list(zip(PARAMS, frei0r_values(opts))),
                           path(f"thr-{sampling}-{view}.png"), threads=strips)
            if sampling == "422":
                want = velmora_run(src, opts, path(f"thr-vr-{view}.png"))
            else:
                want = b""
                sh = h // strips
                for s in range(strips):
                    part = path(f"strip-{s}.png")
                    run([ARGS.ffmpeg, "-v", "error", "-y", "-i", src, "-vf",
                         f"crop={w}:{sh}:0:{s * sh}", "-pix_fmt", "rgba", part])
                    want += velmora_run(part, opts, path(f"strip-vr-{s}.png"))
                whole = velmora_run(src, opts, path("thr-whole.png"))
                check(whole != want, "melt threads=4 4:2:0: the strips differ from the whole")
            check(got == want, f"melt threads=4 {describe(opts)}")


GROUPS = {
    "ffmpeg-table": group_ffmpeg_table,
    "melt-table": group_melt_table,
    "alpha": group_alpha,
    "clamps": group_clamps,
    "two-instances": group_two_instances,
    "melt-threads": group_melt_threads,
}


def main():
    global WORK, ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--plugin-dir", required=True)
    ap.add_argument("--velmora-run", required=True)
    ap.add_argument("--ffmpeg", default=shutil.which("ffmpeg") or "ffmpeg")
    ap.add_argument("--melt", default=shutil.which("melt") or "melt")
    ap.add_argument("groups", nargs="+", choices=sorted(GROUPS))
    ARGS = ap.parse_args()
    if not os.path.isfile(os.path.join(ARGS.plugin_dir, "velmora.so")):
        print(f"no velmora.so in {ARGS.plugin_dir}", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="velmora-frei0r-") as d:
        WORK = d
        for g in ARGS.groups:
            GROUPS[g]()
    print(f"{PASSED[0]} passed, {len(FAILED)} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
