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
- the browsers' policy rows: Chrome's and Edge's two local-network lists
  hold the build's patterns under value names that an admin's list (1, 2,
  ...) never takes, and only when BROWSERPOLICY is 1.

    msi_tables_test.py PACKAGE.msi
"""
import os
import re
import tempfile
import subprocess
import sys


def table(msi, name):
    # msiinfo writes a table's binary streams (the Icon table's) into a
    # folder of the working folder: a scratch one, never the checkout.
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(["msiinfo", "export", os.path.abspath(msi), name], capture_output=True, text=True,
                             cwd=scratch)
    if run.returncode != 0:
        tables = subprocess.run(["msiinfo", "tables", msi], check=True, capture_output=True, text=True).stdout.split()
        if name not in tables:
            return []
        raise RuntimeError(f"msiinfo export {name}: {run.stderr}")
    lines = run.stdout.split("\n")
    columns = lines[0].rstrip("\r").split("\t")
    return [dict(zip(columns, line.rstrip("\r").split("\t"))) for line in lines[3:] if line.strip()]


DELETING = re.compile(r"\b(rmdir|rd|del|erase|remove-item|rm)\b", re.IGNORECASE)


POLICY_KEYS = [f"SOFTWARE\\Policies\\{browser}\\{policy}"
               for browser in ("Google\\Chrome", "Microsoft\\Edge")
               for policy in ("LocalNetworkAccessAllowedForUrls", "LoopbackNetworkAllowedForUrls")]
# The default build's allowed origins, as the policies write them.
POLICY_ENTRIES = {"20190001": "https://mervox.com:443", "20190002": "https://[*.]mervox.com:443"}


def policy_failures(msi):
    failures = []
    components = {row["Component"]: row for row in table(msi, "Component")}
    found = {}
    for row in table(msi, "Registry"):
        if row["Key"].startswith("SOFTWARE\\Policies\\"):
            # The value is Formatted text: a literal bracket is written "[\\[]".
            literal = re.sub(r"\[\\(.)\]", r"\1", row["Value"])
            if "[" in re.sub(r"\[\\.\]", "", row["Value"]):
                failures.append(f"policy value {row['Value']} names a property: the installer writes it otherwise")
            found.setdefault(row["Key"], {})[row["Name"]] = literal
            if row["Root"] != "2":
                failures.append(f"a policy row outside HKLM: {row}")
            condition = components[row["Component_"]]["Condition"]
            if condition != 'BROWSERPOLICY = "1"':
                failures.append(f"policy row {row['Key']}\\{row['Name']} installs under '{condition}'")
    expected = {key: POLICY_ENTRIES for key in POLICY_KEYS}
    if found != expected:
        failures.append(f"policy rows {found}, expected {expected}")
    else:
        print("policy rows:", ", ".join(f"{k}\\{n}={v}" for k in POLICY_KEYS for n, v in POLICY_ENTRIES.items()))
    return failures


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

    failures += policy_failures(msi)

    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print(f"no access rights set, no deleting action; {len(names)} installed files")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
