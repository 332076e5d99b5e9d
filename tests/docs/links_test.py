#!/usr/bin/env python3
"""The documentation's links and the velmora-run options it names.

Every relative link and picture in README.md, README.ja.md and docs/*.md
must name a file of the repository, and a heading of it where the link
carries a #fragment. Every velmora-run option the pages name must be one
that velmora-run's --help lists: options in a velmora-run command (in code
or in a table cell), the first column of an options table, and, on the
velmora-run page and under a heading that names velmora-run, every code
span that starts with "--".

usage: links_test.py VELMORA_RUN [unittest arguments]
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VELMORA_RUN = None

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# [text](target "title") and ![alt](target); the text may hold one level of
# brackets (a picture inside a link).
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_LINK = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
COMMAND = re.compile(r"(?<![\w/.-])velmora-run(?=\s)(.*)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def pages(root):
    """The pages the test reads, relative to root."""
    names = [n for n in ("README.md", "README.ja.md") if os.path.isfile(os.path.join(root, n))]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        names += sorted(os.path.join("docs", n) for n in os.listdir(docs) if n.endswith(".md"))
    return names


def blocks(text):
    """(line number, line, in a fenced code block) for every line."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            yield number, line, True
            continue
        yield number, line, fenced


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    seen = {}
    found = set()
    for _, line, fenced in blocks(text):
        m = None if fenced else HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(text):
    """(line number, target) of every link outside code."""
    for number, line, fenced in blocks(text):
        if fenced:
            continue
        prose = CODE_SPAN.sub("", line)
        for m in INLINE_LINK.finditer(prose):
            yield number, m.group(1)
        m = REFERENCE_LINK.match(prose)
        if m:
            yield number, m.group(1)


def link_faults(root, page):
    """One message for every link of page that points at nothing."""
    with open(os.path.join(root, page), encoding="utf-8") as f:
        text = f.read()
    faults = []
    for number, target in links(text):
        if not target or SCHEME.match(target) or target.startswith("//"):
            continue
        path, _, fragment = target.partition("#")
        path = urllib.parse.unquote(path)
        where = f"{page}:{number}: {target}"
        if path:
            resolved = os.path.normpath(os.path.join(root, os.path.dirname(page), path))
            if os.path.relpath(resolved, root).startswith(".."):
                faults.append(f"{where}: outside the repository")
                continue
            if not os.path.exists(resolved):
                faults.append(f"{where}: no such file")
                continue
        else:
            resolved = os.path.join(root, page)
        if fragment:
            if not resolved.endswith(".md") or not os.path.isfile(resolved):
                faults.append(f"{where}: a fragment on a file that is not a page")
                continue
            with open(resolved, encoding="utf-8") as f:
                if urllib.parse.unquote(fragment) not in anchors(f.read()):
                    faults.append(f"{where}: no heading #{fragment} in "
                                  f"{os.path.relpath(resolved, root)}")
    return faults


def command_options(text):
    """The options of each velmora-run command in text, up to a pipe,
    a semicolon or a comment."""
    found = []
    for m in COMMAND.finditer(text):
        rest = re.split(r"\||;|\s#|&&", m.group(1))[0]
        found += OPTION.findall(rest)
    return found


def named_options(page, text):
    """(line number, option) for every velmora-run option the page names."""
    run_page = os.path.basename(page) == "velmora-run.md"
    in_run_section = False
    for number, line, fenced in blocks(text):
        if fenced:
            for option in command_options(line):
                yield number, option
            continue
        m = HEADING.match(line)
        if m:
            in_run_section = "velmora-run" in m.group(2)
            continue
        spans = [s[1] for s in CODE_SPAN.findall(line)]
        for span in spans:
            for option in command_options(span):
                yield number, option
        if line.lstrip().startswith("|"):
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
            for cell in cells:
                for option in command_options(re.sub(r"`", "", cell)):
                    yield number, option
            # An options table: its first column's code spans are options.
            first = cells[0] if cells else ""
            if (run_page or in_run_section) and first.startswith("`-"):
                for span in CODE_SPAN.findall(first):
                    for option in OPTION.findall(span[1].split(" ")[0]):
                        yield number, option
        if run_page or in_run_section:
            for span in spans:
                if span.startswith("--"):
                    yield number, OPTION.match(span).group(1)


def help_options(help_text):
    """The options velmora-run's --help lists, short and long."""
    options = set()
    for line in help_text.split("\n"):
        m = re.match(r"^\s+((?:--?[A-Za-z][\w-]*(?:, )?)+)", line)
        if m:
            options.update(o for o in m.group(1).split(", ") if o)
    return options


def option_faults(root, page, known):
    with open(os.path.join(root, page), encoding="utf-8") as f:
        text = f.read()
    return [f"{page}:{number}: velmora-run {option}: not in velmora-run --help"
            for number, option in named_options(page, text) if option not in known]


def velmora_run_help():
    result = subprocess.run([VELMORA_RUN, "--help"], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{VELMORA_RUN} --help exited {result.returncode}: {result.stderr}")
    return result.stdout


class ThePages(unittest.TestCase):
    def test_the_pages_are_there(self):
        names = pages(ROOT)
        self.assertIn("README.md", names)
        self.assertIn("README.ja.md", names)
        self.assertIn(os.path.join("docs", "velmora-run.md"), names)

    def test_every_relative_link_points_at_a_file(self):
        faults = [f for page in pages(ROOT) for f in link_faults(ROOT, page)]
        self.assertEqual(faults, [], "\n" + "\n".join(faults))

    def test_every_docs_page_is_linked_from_the_readme(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            targets = {t.partition("#")[0] for _, t in links(f.read())}
        missing = [p for p in pages(ROOT) if p.startswith("docs") and p not in targets]
        self.assertEqual(missing, [], "pages the README does not link to")

    def test_every_named_option_is_in_the_help(self):
        known = help_options(velmora_run_help())
        for option in ("--order", "-n", "--mode", "--siting", "--stats", "--help"):
            self.assertIn(option, known, "the help's options were not read")
        faults = [f for page in pages(ROOT) for f in option_faults(ROOT, page, known)]
        self.assertEqual(faults, [], "\n" + "\n".join(faults))


class TheChecker(unittest.TestCase):
    """The checks themselves, on small pages that show each fault."""

    def tree(self, files):
        top = tempfile.mkdtemp(prefix="velmora-links-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", top], check=True))
        for name, body in files.items():
            path = os.path.join(top, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(body)
        return top

    def test_links(self):
        cases = [
            # (README.md's text, faults expected)
            ("[a](docs/a.md)", 0),
            ("[a](docs/missing.md)", 1),
            ("![p](docs/p.png) and [a](docs/a.md#the-heading)", 0),
            ("[a](docs/a.md#no-such-heading)", 1),
            ("[here](#top-of-page)\n\n# Top of page", 0),
            ("[here](#other)\n\n# Top of page", 1),
            ("[a](../outside.md)", 1),
            ("[web](https://example.org/x) [mail](mailto:a@b)", 0),
            ("`[not a link](nothing.md)`\n\n```\n[nor](this.md)\n```", 0),
            ("[ref]: docs/missing.png", 1),
            ("[twice](docs/a.md#the-heading-1)", 1),
            ("[the picture link [![p](docs/p.png)](docs/a.md)", 0),
            ("[sizes](docs/a.md#1920--1080-one-thread-ms)", 0),
            ("[日本語](docs/a.md#日本語の見出し)", 0),
        ]
        for readme, expected in cases:
            with self.subTest(readme=readme):
                top = self.tree({
                    "README.md": readme + "\n",
                    "docs/a.md": "# The heading\n\n## 1920 × 1080, one thread (ms)\n\n## 日本語の見出し\n",
                    "docs/p.png": "",
                })
                self.assertEqual(len(link_faults(top, "README.md")), expected,
                                 link_faults(top, "README.md"))

    def test_options(self):
        known = help_options("Options:\n  -n, --order N      filter order\n"
                             "      --siting S     where\n  -h, --help         this text\n")
        self.assertEqual(known, {"-n", "--order", "--siting", "-h", "--help"})
        cases = [
            # (page, text, faults expected)
            ("README.md", "```sh\nvelmora-run -n 2 --siting left in.png out.png\n```", 0),
            ("README.md", "```sh\nvelmora-run --sitting left in.png\n```", 1),
            ("README.md", "```sh\nffmpeg -i a | velmora-run - - | ffmpeg -pix_fmt x -i - b\n```", 0),
            ("README.md", "Run `velmora-run --bogus x`.", 1),
            ("README.md", "| velmora-run -x 2 | 1 |", 1),
            ("README.md", "`scripts/bench.sh --quick` and `--quick`", 0),
            ("README.md", "## velmora-run\n\n`--quick` runs", 1),
            ("docs/velmora-run.md", "`--order N` and `--orders`", 1),
            ("docs/velmora-run.md", "| `-n`, `--order N` | N |\n| `-q` | quiet |", 1),
            ("docs/velmora-run.md", "refused with the `-pix_fmt` that converts them", 0),
        ]
        for page, text, expected in cases:
            with self.subTest(page=page, text=text):
                top = self.tree({page: text + "\n"})
                self.assertEqual(len(option_faults(top, page, known)), expected,
                                 option_faults(top, page, known))


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    VELMORA_RUN = sys.argv.pop(1)
    unittest.main()
