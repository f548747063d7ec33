"""Prints version and specifier cases with the answers of the `packaging`
library, one per line, fields separated by tabs:

  V <text> <normal form, or ! when the text is not a version>
  O <a> <b> <-1|0|1>                 ordering of two versions
  P <specifier> <1|0>                whether the text is a valid specifier
  S <specifier list> <version> <1|0> whether the list admits the version

Fixed seed, so every run prints the same cases.
"""
import itertools
import random
import sys

try:
    from packaging.specifiers import InvalidSpecifier, Specifier, SpecifierSet
    from packaging.version import InvalidVersion, Version
except ImportError:
    sys.exit("pep440_cases.py needs the Python package 'packaging'")

rng = random.Random(440)

ODD_VERSIONS = [
    "1.0", "1.0.0", "1", "01.002.0", "v1.0", "V2", "  1.0  ", "1!1.0", "2!0.1", "0", "0.0", "0.0.0.1",
    "1.0-1", "1.0.post", "1.0post1", "1.0-post1", "1.0.post-1", "1.0_post_2", "1.0r", "1.0rev2", "1.0-r.3",
    "1.0ALPHA2", "1.0alpha", "1.0a", "1.0a.", "1.0-a1", "1.0.a1", "1.0_a_1", "1.0beta3", "1.0b", "1.0c1",
    "1.0pre1", "1.0preview2", "1.0-rc.3", "1.0RC1", "1.0.dev", "1.0_dev4", "1.0-dev", "1.0dev1",
    "1.0a1.post2.dev3+loc.4", "1.0+ubuntu-1", "1.0+UBUNTU_1", "1.0+1.2.3", "1.0+001", "1.0+abc",
    "1.0+abc.5", "1.0+5.abc", "1.0+0", "1.0+a", "1.0+1", "1.0.post1+x", "1.0.dev2+x",
    # not versions
    "", "a1", "1.0.", "1..0", "1.0-", "1.0+", "1.0+a..b", "1!", "!1", "1.0 a1", "1.0ab", "1.0re",
    "1.0a1a2", "1.0.*", "1.0+abc.", "1.0-+x", "1.0+-x", "1.0.post1.post2", "1.0.dev1.dev2", "1.0dev1a1",
    "1.0\u00e91", "\u0661.0",
]


def gen_versions():
    out = []
    releases = ["0", "1", "1.0", "1.0.0", "1.1", "1.2.3", "2", "2.0.1", "3.9", "3.10", "3.10.5", "3.11.4", "10.0"]
    pres = [None, "a0", "a1", "b2", "rc1"]
    posts = [None, ".post0", ".post1"]
    devs = [None, ".dev0", ".dev3"]
    locals_ = [None, "+abc", "+1", "+abc.2", "+1.abc", "+2"]
    for r, p, q, d, l, e in itertools.product(releases, pres, posts, devs, locals_, [None, "1!"]):
        if rng.random() < 0.02:
            out.append((e or "") + r + (p or "") + (q or "") + (d or "") + (l or ""))
    return out


def normal(text):
    try:
        return str(Version(text))
    except InvalidVersion:
        return None


def emit(*fields):
    sys.stdout.write("\t".join(fields) + "\n")


def main():
    versions = ODD_VERSIONS + gen_versions()
    valid = []
    for v in versions:
        n = normal(v)
        emit("V", v, n if n is not None else "!")
        if n is not None and v == v.strip() and v:
            valid.append(v)

    for a, b in itertools.product(valid, valid):
        if rng.random() < 0.12:
            va, vb = Version(a), Version(b)
            emit("O", a, b, str((va > vb) - (va < vb)))

    spec_versions = ["1", "1.0", "1.0.0", "1.1", "1.2.3", "2", "3.9", "3.10", "3.10.5", "1!1.0",
                     "1.0a1", "1.0rc1", "1.0.post1", "1.0.dev1", "1.0a1.dev1", "1.0.post1.dev2", "0", "0.dev0"]
    ops = ["~=", "==", "!=", "<=", ">=", "<", ">", "==="]
    specs = []
    for op, v in itertools.product(ops, spec_versions):
        specs.append(op + v)
    for v in ["1", "1.0", "1.1", "3.10", "1!1", "0"]:
        specs += ["==" + v + ".*", "!=" + v + ".*"]
    specs += ["==1.0+abc", "!=1.0+abc", "==1.0+1", "===1.0.0", "===1.0+ABC", "===foo", "== 1.0", " >= 1.0 ",
              "===  1.0", "==v1.0", "~=1!1.0", "<=0", "<0", ">0"]
    invalid_specs = ["~=1", "<=1.0+abc", ">1.0.*", "=1.0", "1.0", "==", "===", "~=1.0.*", "==1.0a1.*",
                     "==1.0.*.*", "=== a b", "==1.0+", "<>1", ">=", "=> 1.0", "==1.0+abc.*", "===foo;bar",
                     "== 1 .*", "!==1.0"]
    good = []
    for s in specs + invalid_specs:
        try:
            Specifier(s)
            good.append(s)
            ok = "1"
        except InvalidSpecifier:
            ok = "0"
        emit("P", s, ok)

    specs = good
    sets = list(specs)
    for _ in range(250):
        parts = rng.sample(specs, rng.randint(2, 3))
        sep = rng.choice([",", ", ", " ,"])
        sets.append(sep.join(p.strip() for p in parts))
    probe = [v for v in valid if rng.random() < 0.5] + ["foo", "FOO", "1.0.0", "1.0+abc", "1.0+ABC", "not a version"]
    for s in sets:
        ss = SpecifierSet(s)
        for v in probe:
            emit("S", s, v, "1" if ss.contains(v) else "0")


main()
