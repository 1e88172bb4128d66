#!/usr/bin/env python3
"""check_i386_code.py -- the i386 product holds no instruction a 386 lacks.

    check_i386_code.py STUB.exe LINK.map [OBJDUMP]
    check_i386_code.py --self-test

The stub runs on every processor that the Windows versions it admits run
on, down to the 386: one instruction from a later processor (GCC's i686
default puts cmov into start-up code) and the program faults before it
shows anything. The code and the read-only data share one section of the
image, so the link map says where the code lies there: every input section
named .text* in the output section .edata. Every other section of the image
that the section table marks executable (IMAGE_SCN_MEM_EXECUTE or
IMAGE_SCN_CNT_CODE) is code as a whole, whatever its name: an input section
the linker script does not place lands in a section of its own. Those
ranges, and only those, are disassembled with objdump (the i686 mingw one by
default), and each instruction's mnemonic, taken after its prefixes, is
checked; operands never count, so `movw $0xadde,(%eax)` is no xadd. Refused:

  x87          every floating-point instruction (f*, wait, and anything
               with an %st operand): a 386 without a 387 has none

  486          bswap, cmpxchg, xadd, invd, wbinvd, invlpg
  Pentium      cpuid, rdtsc, rdmsr, wrmsr, rsm, cmpxchg8b, rdpmc
  Pentium Pro  cmov*, fcmov*, fcomi, fcomip, fucomi, fucomip, ud2,
               sysenter, sysexit, the long nop (nopw, nopl, nop with an
               operand)
  MMX, SSE and later: anything with an %mm, %xmm, %ymm or %zmm operand,
               emms, femms, movd, movq, ldmxcsr, stmxcsr, fxsave,
               fxrstor, sfence, lfence, mfence, clflush, prefetch*, movnti,
               fisttp, popcnt, lzcnt, tzcnt, movbe, crc32, rdtscp, syscall,
               sysret, endbr32, cmpxchg16b, rdrand, rdseed, xgetbv, xsave*,
               the BMI instructions
  and "(bad)", bytes objdump cannot decode: data inside a code range.

`pause` stays allowed: it is `rep nop`, which every x86 runs as a nop. The
map must belong to the image: its .edata must end where the image's does.
Exits 77 (skipped) when the stub, the map or objdump is missing.

--self-test checks the rules on single instructions and, when the i686
mingw assembler and linker are installed, the whole check on a small image
linked here: x87 code in .text and a 686 instruction in an executable
section named .odd must both be refused.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

PREFIXES = {"lock", "rep", "repz", "repe", "repnz", "repne", "data16", "data32", "addr16",
            "addr32", "cs", "ds", "es", "fs", "gs", "ss", "notrack", "bnd", "xacquire",
            "xrelease"}
REFUSED = {
    # 486
    "bswap", "cmpxchg", "xadd", "invd", "wbinvd", "invlpg",
    # Pentium
    "cpuid", "rdtsc", "rdmsr", "wrmsr", "rsm", "cmpxchg8b", "rdpmc",
    # Pentium Pro
    "fcomi", "fcomip", "fucomi", "fucomip", "ud2", "sysenter", "sysexit", "nopw", "nopl",
    # MMX, SSE and later
    "emms", "femms", "movd", "movq", "ldmxcsr", "stmxcsr", "fxsave", "fxrstor", "sfence",
    "lfence", "mfence", "clflush", "movnti", "fisttp", "popcnt", "lzcnt", "tzcnt", "movbe",
    "crc32", "rdtscp", "syscall", "sysret", "endbr32", "cmpxchg16b", "rdrand", "rdseed",
    "xgetbv", "andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "pdep", "pext", "mulx",
    "rorx", "sarx", "shlx", "shrx", "adcx", "adox",
}
REFUSED_PREFIXES = ("cmov", "fcmov", "prefetch", "xsave", "xrstor")
VECTOR_REGISTER = re.compile(r"%[xyz]?mm\d")
X87_REGISTER = re.compile(r"%st\b")
X87_WAIT = {"wait", "fwait"}  # waits for the coprocessor: a 386 alone faults on it too
IMAGE_SCN_CNT_CODE = 0x20
IMAGE_SCN_MEM_EXECUTE = 0x20000000
MAPPED_SECTION = ".edata"  # code and read-only data: the map tells them apart
SIZE_SUFFIXES = "bwlq"


def refusal(instruction):
    """Why the instruction (objdump's text, prefixes and operands included)
    is refused, or None."""
    tokens = instruction.split()
    while tokens and tokens[0] in PREFIXES:
        tokens.pop(0)
    if not tokens:
        return None
    mnemonic, operands = tokens[0], " ".join(tokens[1:])
    if mnemonic == "(bad)":
        return "undecodable bytes"
    names = {mnemonic}
    if mnemonic[-1] in SIZE_SUFFIXES:
        names.add(mnemonic[:-1])
    for name in names:
        if name in REFUSED or name.startswith(REFUSED_PREFIXES):
            return f"{mnemonic} is not a 386 instruction"
    if mnemonic == "nop" and operands:
        return "the long nop is not a 386 instruction"
    if VECTOR_REGISTER.search(operands):
        return "MMX/SSE register"
    # Every x87 mnemonic starts with f; no integer instruction of the 386 does.
    if mnemonic.startswith("f") or mnemonic in X87_WAIT or X87_REGISTER.search(operands):
        return f"{mnemonic} is an x87 instruction"
    return None


def code_ranges(map_path):
    """(start, end) of the code in .edata, adjacent .text* input sections
    merged, and the end of .edata's last input section."""
    sections = []  # (name, address, size)
    name = None
    inside = False
    with open(map_path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(".edata"):
                inside = True
                continue
            if inside and re.match(r"^\.\S", line):
                break
            if not inside:
                continue
            m = re.match(r"^ (\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S.*)?$", line)
            if m:
                name = m.group(1)
                if m.group(2):
                    sections.append((name, int(m.group(2), 16), int(m.group(3), 16)))
                    name = None
                continue
            m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S", line)
            if m and name:
                sections.append((name, int(m.group(1), 16), int(m.group(2), 16)))
                name = None
    sections = sorted(s for s in sections if s[2] > 0)
    ranges = []
    for name, start, size in sections:
        if not name.startswith(".text"):
            continue
        if ranges and not any(ranges[-1][1] <= s < start for n, s, _ in sections
                              if not n.startswith(".text")):
            ranges[-1] = (ranges[-1][0], start + size)
        else:
            ranges.append((start, start + size))
    end = max((start + size for _, start, size in sections), default=0)
    return ranges, end


def image_sections(exe_path):
    """The image's section table: (name, start address, end address,
    characteristics) each."""
    with open(exe_path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    image_base = struct.unpack_from("<I", data, pe + 24 + 28)[0]
    table = pe + 24 + optional_size
    sections = []
    for i in range(count):
        name, vsize, rva = struct.unpack_from("<8sII", data, table + 40 * i)
        flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
        start = image_base + rva
        sections.append((name.rstrip(b"\0").decode("latin-1"), start, start + vsize, flags))
    return sections


def executable(section):
    return section[3] & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE) != 0


def check(exe_path, map_path, objdump):
    ranges, map_end = code_ranges(map_path)
    if not ranges:
        return ["the map names no code in .edata"]
    sections = image_sections(exe_path)
    mapped = [s for s in sections if s[0] == MAPPED_SECTION]
    if not mapped or map_end != mapped[0][2]:
        return [f"the map ({map_path}) does not belong to {exe_path}: .edata ends differ"]
    ranges += [(start, end) for name, start, end, _ in filter(executable, sections)
               if name != MAPPED_SECTION and end > start]
    problems = []
    count = 0
    for start, end in ranges:
        out = subprocess.run([objdump, "-d", "--no-show-raw-insn", f"--start-address={start:#x}",
                              f"--stop-address={end:#x}", exe_path],
                             check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            fields = line.split("\t")
            if len(fields) < 2 or not re.match(r"^\s*[0-9a-f]+:$", fields[0]):
                continue
            count += 1
            why = refusal(fields[1].strip())
            if why:
                problems.append(f"{fields[0].strip()} {fields[1].strip()}: {why}")
    print(f"{os.path.basename(exe_path)}: {count} instructions in {len(ranges)} code range(s), "
          f"{len(problems)} refused")
    if count == 0:
        problems.append("no instruction disassembled")
    return problems


def self_test():
    cases = [
        ("movw   $0xadde,(%eax)", False),
        ("xadd   %eax,(%ecx)", True),
        ("lock xadd %eax,(%ecx)", True),
        ("lock cmpxchg %ecx,(%edx)", True),
        ("cmpxchg8b (%esi)", True),
        ("cmovne %eax,%ebx", True),
        ("fcmovbe %st(1),%st", True),
        ("fucomip %st(1),%st", True),
        ("bswap  %eax", True),
        ("cpuid", True),
        ("rdtsc", True),
        ("ud2", True),
        ("nopw   0x0(%eax,%eax,1)", True),
        ("nopl   (%eax)", True),
        ("nop", False),
        ("xchg   %ax,%ax", False),
        ("pause", False),
        ("movd   %mm0,%eax", True),
        ("pxor   %xmm0,%xmm0", True),
        ("movaps %xmm1,(%esp)", True),
        ("prefetcht0 (%eax)", True),
        ("(bad)", True),
        ("rep stos %al,%es:(%edi)", False),
        ("movzbl %al,%eax", False),
        ("movsbl (%ecx),%edx", False),
        ("sete   %al", False),
        ("shld   $0x8,%eax,%edx", False),
        ("bsf    %eax,%ecx", False),
        ("imul   %ecx,%eax", False),
        ("call   *0x404000", False),
        ("movl   $0x0,0x4(%esp)", False),
        ("cwtl", False),
        ("fld1", True),
        ("fildl  0x4(%esp)", True),
        ("fnstcw (%esp)", True),
        ("fstp   %st(0)", True),
        ("fwait", True),
        ("wait", True),
    ]
    failed = 0
    for instruction, refused in cases:
        if (refusal(instruction) is not None) != refused:
            print(f"self-test: {instruction!r} should {'' if refused else 'not '}be refused")
            failed += 1
    failed += self_test_image()
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


# Linked with the stub's own linker script: x87 code where the map says code
# lies, and a 686 instruction in an executable section the map does not name.
SELF_TEST_SOURCE = """
    .text
    .globl _start
_start:
    fld1
    ret
    .section .odd,"xr"
    cpuid
    ret
"""


def self_test_image():
    """0 when the whole check refuses both faults of SELF_TEST_SOURCE, else 1."""
    tools = {t: "i686-w64-mingw32-" + t for t in ("as", "ld", "objdump")}
    if not all(shutil.which(t) for t in tools.values()):
        print("self-test: no i686 mingw binutils; the image check is left out")
        return 0
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "stub",
                          "resources", "stub.ld")
    with tempfile.TemporaryDirectory() as folder:
        source, obj = os.path.join(folder, "t.s"), os.path.join(folder, "t.o")
        exe, link_map = os.path.join(folder, "t.exe"), os.path.join(folder, "t.map")
        with open(source, "w") as f:
            f.write(SELF_TEST_SOURCE)
        subprocess.run([tools["as"], "-o", obj, source], check=True)
        subprocess.run([tools["ld"], "-T", script, "-e", "_start", "-Map", link_map, "-o", exe,
                        obj], check=True)
        problems = check(exe, link_map, tools["objdump"])
    failed = 0
    for mnemonic in ("fld1", "cpuid"):
        if not any(mnemonic in problem for problem in problems):
            print(f"self-test: {mnemonic} in the image was not refused: {problems}")
            failed += 1
    return failed


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 1
    exe_path, map_path = sys.argv[1], sys.argv[2]
    objdump = sys.argv[3] if len(sys.argv) == 4 else "i686-w64-mingw32-objdump"
    missing = [p for p in (exe_path, map_path) if not os.path.exists(p)]
    if not shutil.which(objdump):
        missing.append(objdump)
    if missing:
        print(f"not built or not installed: {', '.join(missing)}; skipped")
        return 77
    problems = check(exe_path, map_path, objdump)
    for problem in problems:
        print(f"{exe_path}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
