#!/usr/bin/env python3
"""Generates the Unicode property and lower-case tables of base/unicode.h.

Reads the Unicode Character Database files (Debian's unicode-data package keeps them in
/usr/share/unicode) and writes one C++ source with two-stage lookup tables:

  * a flags table: White_Space (PropList.txt), Alphabetic (DerivedCoreProperties.txt),
    Numeric (General_Category Nd, Nl, No) and combining mark (General_Category Mn, Mc, Me);
  * a lower-case table: the simple mapping of UnicodeData.txt, replaced by the
    unconditional full mappings of SpecialCasing.txt.

Each table is split into blocks of 2^shift code points; identical blocks are stored once
and the block size that gives the smallest table is chosen.

usage: gen_unicode.py --data DIR --out FILE
"""

import argparse
import os
import re
import sys

MAX_CP = 0x10FFFF
N_CP = MAX_CP + 1

FLAG_WHITE_SPACE = 1
FLAG_ALPHABETIC = 2
FLAG_NUMERIC = 4
FLAG_MARK = 8


def data_lines(path):
    """Yields the fields of every data line of a UCD file, comments removed."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def cp_range(text):
    if ".." in text:
        lo, hi = text.split("..")
        return int(lo, 16), int(hi, 16)
    cp = int(text, 16)
    return cp, cp


def file_version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    if not m:
        sys.exit(f"gen_unicode: no version line in {path}")
    return m.group(1)


def read_unicode_data(path):
    """General category and simple lower-case mapping of every code point."""
    gc = ["Cn"] * N_CP
    lower = {}
    first = None
    for f in data_lines(path):
        cp = int(f[0], 16)
        name, cat = f[1], f[2]
        if name.endswith(", First>"):
            first = cp
            continue
        if name.endswith(", Last>"):
            if first is None:
                sys.exit(f"gen_unicode: range end without start at {cp:04X}")
            for c in range(first, cp + 1):
                gc[c] = cat
            first = None
            continue
        gc[cp] = cat
        if f[13]:
            lower[cp] = [int(f[13], 16)]
    return gc, lower


def read_property(path, name):
    cps = set()
    for f in data_lines(path):
        if len(f) >= 2 and f[1] == name:
            lo, hi = cp_range(f[0])
            cps.update(range(lo, hi + 1))
    if not cps:
        sys.exit(f"gen_unicode: property {name} not found in {path}")
    return cps


def apply_special_casing(path, lower):
    """Replaces the lower-case mapping by every unconditional full mapping."""
    count = 0
    for f in data_lines(path):
        # code; lower; title; upper; [conditions;]
        conditions = f[4] if len(f) > 4 else ""
        if conditions:
            continue
        cp = int(f[0], 16)
        mapping = [int(x, 16) for x in f[1].split()]
        if mapping == [cp]:
            lower.pop(cp, None)
        else:
            lower[cp] = mapping
        count += 1
    if count == 0:
        sys.exit(f"gen_unicode: no unconditional mapping in {path}")


def split_table(values, elem_bytes):
    """Best two-stage split of `values`: (shift, stage1, blocks, size in bytes)."""
    best = None
    for shift in range(4, 11):
        size = 1 << shift
        index = {}
        stage1 = []
        blocks = []
        for start in range(0, len(values), size):
            block = tuple(values[start:start + size])
            if block not in index:
                index[block] = len(blocks)
                blocks.append(block)
            stage1.append(index[block])
        s1_bytes = 1 if len(blocks) <= 256 else 2
        total = len(stage1) * s1_bytes + len(blocks) * size * elem_bytes
        if best is None or total < best[3]:
            best = (shift, stage1, blocks, total)
    return best


def c_type(max_value):
    return "std::uint8_t" if max_value <= 0xFF else "std::uint16_t"


def emit_array(out, ctype, name, values, per_line=24):
    out.append(f"const {ctype} {name}[{len(values)}] = {{")
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    out.append("};")
    out.append("")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True, help="folder with the UCD files")
    ap.add_argument("--out", required=True, help="C++ source to write")
    args = ap.parse_args()

    ud = os.path.join(args.data, "UnicodeData.txt")
    sc = os.path.join(args.data, "SpecialCasing.txt")
    pl = os.path.join(args.data, "PropList.txt")
    dcp = os.path.join(args.data, "DerivedCoreProperties.txt")
    version = file_version(dcp)
    for other in (pl, sc):
        if file_version(other) != version:
            sys.exit(f"gen_unicode: {other} is not version {version}")

    gc, lower = read_unicode_data(ud)
    apply_special_casing(sc, lower)
    white = read_property(pl, "White_Space")
    alpha = read_property(dcp, "Alphabetic")

    flags = [0] * N_CP
    for cp in white:
        flags[cp] |= FLAG_WHITE_SPACE
    for cp in alpha:
        flags[cp] |= FLAG_ALPHABETIC
    for cp in range(N_CP):
        cat = gc[cp]
        if cat in ("Nd", "Nl", "No"):
            flags[cp] |= FLAG_NUMERIC
        elif cat in ("Mn", "Mc", "Me"):
            flags[cp] |= FLAG_MARK

    # Lower-case entries: 0 = unchanged, 1..len(deltas)-1 = add deltas[i],
    # len(deltas)+k = the multi-scalar mapping specials[k].
    deltas = [0]
    delta_index = {0: 0}
    specials = []
    for cp, mapping in lower.items():
        if len(mapping) == 1 and mapping[0] - cp not in delta_index:
            delta_index[mapping[0] - cp] = len(deltas)
            deltas.append(mapping[0] - cp)
    multi = sorted(cp for cp, m in lower.items() if len(m) > 1)
    lower_entry = [0] * N_CP
    for cp, mapping in lower.items():
        if len(mapping) == 1:
            lower_entry[cp] = delta_index[mapping[0] - cp]
    for cp in multi:
        mapping = lower[cp]
        if len(mapping) > 3:
            sys.exit(f"gen_unicode: mapping of {cp:04X} longer than 3 scalars")
        lower_entry[cp] = len(deltas) + len(specials)
        specials.append(mapping)
    max_lower = len(deltas) + len(specials) - 1
    lower_elem = 1 if max_lower <= 0xFF else 2

    f_shift, f_stage1, f_blocks, f_size = split_table(flags, 1)
    l_shift, l_stage1, l_blocks, l_size = split_table(lower_entry, lower_elem)

    out = []
    out.append("// Generated by tools/gen-unicode/gen_unicode.py from the Unicode Character")
    out.append(f"// Database {version}. Do not edit; rebuild instead.")
    out.append(f"// Flags table: {f_size} bytes, blocks of {1 << f_shift}; "
               f"lower-case table: {l_size} bytes, blocks of {1 << l_shift}.")
    out.append('#include "base/unicode_tables.h"')
    out.append("")
    out.append("namespace base::unicode::tables {")
    out.append("namespace {")
    out.append("")
    out.append(f"static_assert(kWhiteSpace == {FLAG_WHITE_SPACE} && kAlphabetic == {FLAG_ALPHABETIC} &&")
    out.append(f"              kNumeric == {FLAG_NUMERIC} && kCombiningMark == {FLAG_MARK});")
    out.append("")
    out.append(f"constexpr unsigned kFlagShift = {f_shift};")
    emit_array(out, c_type(len(f_blocks) - 1), "kFlagStage1", f_stage1)
    emit_array(out, "std::uint8_t", "kFlagBlocks", [v for b in f_blocks for v in b], 32)
    out.append(f"constexpr unsigned kLowerShift = {l_shift};")
    emit_array(out, c_type(len(l_blocks) - 1), "kLowerStage1", l_stage1)
    emit_array(out, c_type(max_lower), "kLowerBlocks", [v for b in l_blocks for v in b], 32)
    emit_array(out, "std::int32_t", "kLowerDeltas", deltas, 12)
    out.append(f"constexpr unsigned kLowerSpecialFirst = {len(deltas)};")
    out.append(f"const char32_t kLowerSpecials[{len(specials)}][3] = {{")
    for cp, mapping in zip(multi, specials):
        cells = ", ".join(f"0x{c:04X}" for c in mapping + [0] * (3 - len(mapping)))
        out.append(f"    {{{cells}}},  // U+{cp:04X}")
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(f'const char kUnicodeVersion[] = "{version}";')
    out.append("")
    out.append("std::uint8_t flags(char32_t cp) {")
    out.append("  if (cp > 0x10FFFF) return 0;")
    out.append("  const unsigned block = kFlagStage1[cp >> kFlagShift];")
    out.append("  return kFlagBlocks[(block << kFlagShift) | (cp & ((1u << kFlagShift) - 1))];")
    out.append("}")
    out.append("")
    out.append("unsigned lower(char32_t cp, char32_t out[3]) {")
    out.append("  if (cp > 0x10FFFF) {")
    out.append("    out[0] = cp;")
    out.append("    return 1;")
    out.append("  }")
    out.append("  const unsigned block = kLowerStage1[cp >> kLowerShift];")
    out.append("  const unsigned entry = kLowerBlocks[(block << kLowerShift) | (cp & ((1u << kLowerShift) - 1))];")
    out.append("  if (entry < kLowerSpecialFirst) {")
    out.append("    out[0] = static_cast<char32_t>(static_cast<std::int32_t>(cp) + kLowerDeltas[entry]);")
    out.append("    return 1;")
    out.append("  }")
    out.append("  const char32_t* m = kLowerSpecials[entry - kLowerSpecialFirst];")
    out.append("  unsigned n = 0;")
    out.append("  while (n < 3 && m[n] != 0) {")
    out.append("    out[n] = m[n];")
    out.append("    ++n;")
    out.append("  }")
    out.append("  return n;")
    out.append("}")
    out.append("")
    out.append("}  // namespace base::unicode::tables")

    text = "\n".join(out) + "\n"
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
