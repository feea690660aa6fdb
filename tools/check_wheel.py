"""What a published wheel must hold beyond what abi3audit and auditwheel check.

    python tools/check_wheel.py [--python INTERPRETER] dist/brenik-*.whl

Linux wheels (x86_64, aarch64):
- the module exports PyInit_brenik and nothing else;
- the OpenBLAS it needs is the copy in brenik.libs/, under a name and SONAME of
  its own, and it is the one used even when the generic libscipy_openblas.so
  (loaded by `import scipy_openblas32`) is already in the process; this is
  run by INTERPRETER (default: this one), which must have scipy_openblas32
  and run the wheel's architecture;
- its tag asks for no newer glibc than NumPy's wheels do.
macOS wheels (arm64, x86_64), which cannot be loaded here:
- the module and the OpenBLAS are Mach-O for the tag's architecture and the
  tag's macOS version;
- the module needs only the system library and the OpenBLAS in brenik.libs/,
  through @loader_path, under a name of its own that is also the library's
  install name; the OpenBLAS needs only the system library;
- arm64 code carries a valid signature (macOS refuses to load it otherwise).
Both: the project's and OpenBLAS's licence texts and the stub package are in it.
"""

import argparse
import hashlib
import pathlib
import platform
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

GENERIC_OPENBLAS = "libscipy_openblas.so"

# NumPy's own Linux wheels need glibc 2.28; a newer floor shuts out machines
# that run NumPy.
OLDEST_GLIBC = (2, 28)

# Run with the unpacked wheel first on the path: the loaded copy is the one
# mapped from the wheel's brenik.libs/, or the generic one stood in for it.
LOADED_OPENBLAS = """
import pathlib, scipy_openblas32, brenik
libs = pathlib.Path(brenik.__file__).parent / "brenik.libs"
print(sorted({line.split()[-1] for line in open("/proc/self/maps") if "openblas" in line}))
raise SystemExit(not any(str(libs) in line for line in open("/proc/self/maps")))
"""


def common_problems(root):
    dist_info = next(root.glob("brenik-*.dist-info"))
    problems = []
    for wanted in ("licenses/LICENSE", "licenses/OpenBLAS/LICENSE.txt"):
        if not (dist_info / wanted).is_file():
            problems.append(f"{dist_info.name}/{wanted} is missing")
    if not (root / "brenik-stubs" / "__init__.pyi").is_file():
        problems.append("brenik-stubs/__init__.pyi is missing")
    return problems


# ---- Linux ---------------------------------------------------------------------

def dynamic_entries(path, tag):
    """Values of one tag (NEEDED, SONAME) of an ELF file's dynamic section."""
    out = subprocess.run(["readelf", "-d", str(path)], check=True, capture_output=True, text=True)
    return re.findall(rf"\({tag}\)\s+.*\[(.*)\]", out.stdout)


def exported_symbols(path):
    """Defined global and weak symbols of the dynamic symbol table (any architecture)."""
    out = subprocess.run(["readelf", "--dyn-syms", "--wide", str(path)],
                         check=True, capture_output=True, text=True)
    symbols = []
    for line in out.stdout.splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[4] in ("GLOBAL", "WEAK") and fields[6] != "UND":
            symbols.append(fields[7].split("@")[0])
    return symbols


def linux_problems(root, python):
    module = root / "brenik.abi3.so"
    problems = []
    if (exported := exported_symbols(module)) != ["PyInit_brenik"]:
        problems.append(f"the module exports {exported}")
    blas = [name for name in dynamic_entries(module, "NEEDED") if name.startswith("libscipy_openblas")]
    if len(blas) != 1 or blas[0] == GENERIC_OPENBLAS:
        problems.append(f"the module needs {blas}, not one OpenBLAS of its own")
    elif dynamic_entries(root / "brenik.libs" / blas[0], "SONAME") != blas:
        problems.append(f"brenik.libs/{blas[0]} does not carry that SONAME")
    if python is not None:
        loaded = subprocess.run([*python, "-c", LOADED_OPENBLAS], cwd=root, capture_output=True, text=True)
        if loaded.returncode != 0:
            problems.append("with the generic OpenBLAS loaded first, the process maps "
                            f"{loaded.stdout.strip()} {loaded.stderr.strip()}")
    return problems


def glibc_floor_problems(tags):
    floors = [(int(m[1]), int(m[2])) for m in re.finditer(r"manylinux_(\d+)_(\d+)_", tags)]
    if not floors:
        return [f"the wheel has no manylinux tag: {tags}"]
    if min(floors) > OLDEST_GLIBC:
        return ["the wheel needs glibc %d.%d, newer than %d.%d" % (*min(floors), *OLDEST_GLIBC)]
    return []


# ---- macOS ---------------------------------------------------------------------

MACHO_CPU = {"arm64": 0x0100000C, "x86_64": 0x01000007}
LC_ID_DYLIB, LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB = 0x0D, 0x0C, 0x80000018, 0x8000001F
LC_SYMTAB, LC_CODE_SIGNATURE, LC_VERSION_MIN_MACOSX, LC_BUILD_VERSION = 0x02, 0x1D, 0x24, 0x32
SYSTEM_LIBRARY = "/usr/lib/libSystem.B.dylib"
# Linked in from zig's static libc++: its replaceable operator new and delete
# (weak, on malloc and free, so whichever copy the loader binds is the same);
# on x86_64 the type_info of function types such as void() (std::function's
# target type), weak and visible so that all images agree on it; and the
# linker's own image symbols.
MACHO_ALLOWED_EXPORTS = re.compile(r"_PyInit_brenik|__Z(nw|na|dl|da)\w*|__ZT[IS]P?F\w*E|__mh_dylib_header|___dso_handle")


class MachO:
    """The load commands of a 64-bit Mach-O file that a wheel check needs."""

    def __init__(self, path):
        self.data = path.read_bytes()
        magic, self.cpu, _, _, ncmds, _, _ = struct.unpack_from("<IiiIIII", self.data, 0)
        if magic != 0xFEEDFACF:
            raise ValueError(f"{path.name} is not a 64-bit Mach-O file")
        self.commands = []
        offset = 32
        for _ in range(ncmds):
            command, size = struct.unpack_from("<II", self.data, offset)
            self.commands.append((command, self.data[offset:offset + size]))
            offset += size

    def dylib_names(self, *kinds):
        return [body[struct.unpack_from("<I", body, 8)[0]:].split(b"\0")[0].decode()
                for command, body in self.commands if command in kinds]

    def minimum_macos(self):
        for command, body in self.commands:
            if command in (LC_BUILD_VERSION, LC_VERSION_MIN_MACOSX):
                version = struct.unpack_from("<I", body, 12 if command == LC_BUILD_VERSION else 8)[0]
                return version >> 16, (version >> 8) & 0xFF
        return None

    def exports(self):
        for command, body in self.commands:
            if command == LC_SYMTAB:
                symoff, nsyms, stroff, _ = struct.unpack_from("<IIII", body, 8)
                names = []
                for i in range(nsyms):
                    strx, kind, _, _, _ = struct.unpack_from("<IBBHQ", self.data, symoff + 16 * i)
                    # external (N_EXT), defined in a section (N_SECT), not private or a debugging entry
                    if kind == 0x0F:
                        names.append(self.data[stroff + strx:].split(b"\0")[0].decode())
                return names
        return []

    def signature_problem(self):
        """None when the ad hoc signature's page hashes match the file."""
        for command, body in self.commands:
            if command != LC_CODE_SIGNATURE:
                continue
            offset, size = struct.unpack_from("<II", body, 8)
            blob = self.data[offset:offset + size]
            for i in range(struct.unpack_from(">I", blob, 8)[0]):
                _, at = struct.unpack_from(">II", blob, 12 + 8 * i)
                if struct.unpack_from(">I", blob, at)[0] != 0xFADE0C02:  # not a code directory
                    continue
                (hash_at, _, _, slots, limit, hash_size, hash_kind, _,
                 page_shift) = struct.unpack_from(">IIIIIBBBB", blob, at + 16)
                algorithm = {1: "sha1", 2: "sha256"}.get(hash_kind)
                if algorithm is None:
                    return f"its signature uses hash type {hash_kind}"
                page = 1 << page_shift
                for slot in range(slots):
                    code = self.data[slot * page:min((slot + 1) * page, limit)]
                    stored = blob[at + hash_at + slot * hash_size:at + hash_at + (slot + 1) * hash_size]
                    if hashlib.new(algorithm, code).digest()[:hash_size] != stored:
                        return f"its signature does not match page {slot}"
                return None
            return "its signature has no code directory"
        return "it is not signed"


def macos_problems(root, tags):
    found = re.search(r"macosx_(\d+)_(\d+)_(arm64|x86_64)", tags)
    if found is None:
        return [f"the wheel has no macOS tag: {tags}"]
    tag_version, arch = (int(found[1]), int(found[2])), found[3]
    module = MachO(root / "brenik.abi3.so")
    problems = []
    needed = module.dylib_names(LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB)
    bundled = [name for name in needed if name != SYSTEM_LIBRARY]
    if SYSTEM_LIBRARY not in needed or len(bundled) != 1 or \
            not re.fullmatch(r"@loader_path/brenik\.libs/libscipy_openblas-\w+\.dylib", bundled[0]):
        problems.append(f"the module needs {needed}")
        return problems
    openblas_path = root / bundled[0].removeprefix("@loader_path/")
    if not openblas_path.is_file():
        return problems + [f"{bundled[0]} is not in the wheel"]
    openblas = MachO(openblas_path)
    if openblas.dylib_names(LC_ID_DYLIB) != bundled:
        problems.append(f"the OpenBLAS is named {openblas.dylib_names(LC_ID_DYLIB)}, not {bundled}")
    if (needs := openblas.dylib_names(LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB)) != [SYSTEM_LIBRARY]:
        problems.append(f"the OpenBLAS needs {needs}")
    if unexpected := [name for name in module.exports() if not MACHO_ALLOWED_EXPORTS.fullmatch(name)]:
        problems.append(f"the module exports {unexpected}")
    for name, image in (("the module", module), ("the OpenBLAS", openblas)):
        if image.cpu != MACHO_CPU[arch]:
            problems.append(f"{name} is not {arch} code")
        if (minimum := image.minimum_macos()) is None or minimum > tag_version:
            problems.append(f"{name} needs macOS {minimum}, the tag says {tag_version}")
        if arch == "arm64" and (problem := image.signature_problem()):
            problems.append(f"{name}: {problem}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--python", help="interpreter (a command) that loads a Linux wheel")
    parser.add_argument("wheel")
    args = parser.parse_args()
    tags = pathlib.Path(args.wheel).name.removesuffix(".whl").split("-")[-1]
    with tempfile.TemporaryDirectory() as tmp:
        with zipfile.ZipFile(args.wheel) as archive:
            archive.extractall(tmp)
        root = pathlib.Path(tmp)
        problems = common_problems(root)
        if "macosx" in tags:
            problems += macos_problems(root, tags)
        else:
            python = [args.python] if args.python else None
            if python is None and tags.endswith(platform.machine()):
                python = [sys.executable]
            elif python is None:
                print(f"{args.wheel}: not loaded here (give --python for {tags})")
            problems += linux_problems(root, python) + glibc_floor_problems(tags)
    for problem in problems:
        print(f"{args.wheel}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
