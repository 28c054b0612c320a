#!/usr/bin/python3
"""Writes the install package of the plugin: a zip that Total Commander
offers to install when the user opens it (it reads pluginst.inf).

    scripts/make-package.py --version V --wlx lumora.wlx --wlx64 lumora.wlx64 --out dist/lumora-V.zip

The readme and pluginst.inf come from src/plugin/package/, with @VERSION@
replaced by the version. With --check ZIP it checks a package instead: the
four files and nothing else, each DLL of its width, and pluginst.inf an ini
file with the keys Total Commander reads.
"""
import argparse
import configparser
import os
import struct
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATES = os.path.join(ROOT, "src", "plugin", "package")
MEMBERS = ["lumora.wlx", "lumora.wlx64", "readme.txt", "pluginst.inf"]
# PE optional-header magic: 0x10b for 32-bit images, 0x20b for 64-bit ones.
PE_MAGIC = {"lumora.wlx": 0x10B, "lumora.wlx64": 0x20B}
INF_KEYS = {"type": "wlx", "file": "lumora.wlx", "defaultdir": "lumora"}


def pe_magic(data):
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0" or len(data) < offset + 26:
        return None
    return struct.unpack_from("<H", data, offset + 24)[0]


def template(name, version):
    with open(os.path.join(TEMPLATES, name), encoding="utf-8") as f:
        text = f.read().replace("@VERSION@", version)
    # Total Commander and Notepad of old read CRLF text in the ANSI code page.
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("cp1252")


def make(args):
    for path in (args.wlx, args.wlx64):
        if not os.path.isfile(path):
            sys.exit(f"make-package: no {path}: build both Windows trees first")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    # Written beside the target and renamed over it once complete.
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(args.out)), suffix=".zip")
    os.close(fd)
    try:
        with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(args.wlx, "lumora.wlx")
            z.write(args.wlx64, "lumora.wlx64")
            z.writestr("readme.txt", template("readme.txt", args.version))
            z.writestr("pluginst.inf", template("pluginst.inf", args.version))
        check(temporary)
        os.replace(temporary, args.out)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)
    print(args.out)


def check(path):
    problems = []
    with zipfile.ZipFile(path) as z:
        names = sorted(z.namelist())
        if names != sorted(MEMBERS):
            problems.append(f"holds {names}, expected {sorted(MEMBERS)}")
        for name, magic in PE_MAGIC.items():
            if name in names and pe_magic(z.read(name)) != magic:
                problems.append(f"{name} is not a {'64' if magic == 0x20B else '32'}-bit PE image")
        if "pluginst.inf" in names:
            ini = configparser.ConfigParser()
            try:
                ini.read_string(z.read("pluginst.inf").decode("cp1252"))
                section = ini["plugininstall"]
                for key, value in INF_KEYS.items():
                    if section.get(key) != value:
                        problems.append(f"pluginst.inf: {key}={section.get(key)}, expected {value}")
                if not section.get("description", "").strip():
                    problems.append("pluginst.inf: no description")
            except (configparser.Error, KeyError) as error:
                problems.append(f"pluginst.inf does not parse: {error}")
    if problems:
        sys.exit(f"make-package: {path}: " + "; ".join(problems))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version")
    parser.add_argument("--wlx")
    parser.add_argument("--wlx64")
    parser.add_argument("--out")
    parser.add_argument("--check", metavar="ZIP")
    args = parser.parse_args()
    if args.check:
        check(args.check)
        print(f"{args.check}: ok")
    elif args.version and args.wlx and args.wlx64 and args.out:
        make(args)
    else:
        parser.error("give --version, --wlx, --wlx64 and --out, or --check ZIP")


if __name__ == "__main__":
    main()
