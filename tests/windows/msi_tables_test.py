#!/usr/bin/env python3
"""What the installer's tables say, read on Linux (Wine does not enforce
access rights nor show Add/Remove Programs' icon):
- the package sets no access rights of its own (no MsiLockPermissionsEx or
  LockPermissions rows): every installed file and folder keeps what Program
  Files passes on, so Users read and run and never write, create, delete or
  take over anything there; each user's service writes in their own profile;
- no custom action deletes anything (a removal that walks a folder students
  can write follows the links they leave there);
- the program's files are all there, the stand-in builder included;
- Add/Remove Programs' icon (ARPPRODUCTICON) is in the package.

    msi_tables_test.py PACKAGE.msi
"""
import re
import subprocess
import sys


def table(msi, name):
    run = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True)
    if run.returncode != 0:
        tables = subprocess.run(["msiinfo", "tables", msi], check=True, capture_output=True, text=True).stdout.split()
        if name not in tables:
            return []
        raise RuntimeError(f"msiinfo export {name}: {run.stderr}")
    lines = run.stdout.split("\n")
    columns = lines[0].rstrip("\r").split("\t")
    return [dict(zip(columns, line.rstrip("\r").split("\t"))) for line in lines[3:] if line.strip()]


DELETING = re.compile(r"\b(rmdir|rd|del|erase|remove-item|rm)\b", re.IGNORECASE)


def main():
    msi = sys.argv[1]
    failures = []
    for name in ("MsiLockPermissionsEx", "LockPermissions"):
        for row in table(msi, name):
            failures.append(f"the package sets access rights ({name}): {row}")
    for row in table(msi, "CustomAction"):
        if DELETING.search(row.get("Target", "")):
            failures.append(f"custom action {row['Action']} deletes: {row['Target']}")

    names = {row["FileName"].split("|")[-1] for row in table(msi, "File")}
    for wanted in ("MervoxService.exe", "icon.ico", "arduino-builder.exe"):
        if wanted not in names:
            failures.append(f"the package holds no {wanted} (was it built with the staging folder?)")
    for written in ("project.ino", "mbpy.py"):
        if written in names:
            failures.append(f"the package installs {written}, a file the service writes for each user")

    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    icons = {row["Name"] for row in table(msi, "Icon")}
    if properties.get("ARPPRODUCTICON") not in icons:
        failures.append(f"ARPPRODUCTICON {properties.get('ARPPRODUCTICON')} is not in the Icon table {sorted(icons)}")

    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print(f"no access rights set, no deleting action; {len(names)} installed files")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
