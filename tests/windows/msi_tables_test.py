#!/usr/bin/env python3
"""What the installer's tables say, read on Linux (Wine does not enforce
access rights nor show Add/Remove Programs' icon):
- the permission rows (MsiLockPermissionsEx) give Users write access to
  exactly the places the service writes, arduino\\project (with what it
  holds) and firmware\\mbpy.py, and to nothing that holds a program;
- Add/Remove Programs' icon (ARPPRODUCTICON) is in the package;
- the browsers' policy rows: Chrome's and Edge's two local-network lists
  hold the build's patterns under value names that an admin's list (1, 2,
  ...) never takes, and only when BROWSERPOLICY is 1.

    msi_tables_test.py PACKAGE.msi
"""
import re
import subprocess
import sys

# Access bits that let a holder change, replace or delete an object.
WRITE_BITS = 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000
WRITE_RIGHTS = {"FA", "FW", "GA", "GW", "SD", "WD", "WO", "DC", "WP", "CC", "DT"}
PROGRAM_ENDINGS = (".exe", ".dll", ".com", ".bat", ".cmd", ".ps1", ".vbs", ".js", ".msi", ".scr", ".cpl")


def table(msi, name):
    text = subprocess.run(["msiinfo", "export", msi, name], check=True, capture_output=True, text=True).stdout
    lines = text.split("\n")
    columns = lines[0].rstrip("\r").split("\t")
    return [dict(zip(columns, line.rstrip("\r").split("\t"))) for line in lines[3:] if line.strip()]


def grants_users_write(sddl):
    for ace_type, flags, rights, sid in re.findall(r"\((\w*);(\w*);([^;]*);[^;]*;[^;]*;([^)]*)\)", sddl):
        if ace_type != "A" or sid != "BU":
            continue
        if rights.startswith("0x"):
            if int(rights, 16) & WRITE_BITS:
                return True
        elif any(rights[i:i + 2] in WRITE_RIGHTS for i in range(0, len(rights), 2)):
            return True
    return False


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
    directories = {row["Directory"]: row for row in table(msi, "Directory")}

    def dir_path(key):
        parts = []
        while key in directories and directories[key]["Directory_Parent"]:
            name = directories[key]["DefaultDir"].split(":")[-1].split("|")[-1]
            if key != "INSTALLDIR" and name != ".":
                parts.append(name)
            if key == "INSTALLDIR":
                break
            key = directories[key]["Directory_Parent"]
        return "\\".join(reversed(parts))

    components = {row["Component"]: row for row in table(msi, "Component")}
    files = {}
    for row in table(msi, "File"):
        name = row["FileName"].split("|")[-1]
        folder = dir_path(components[row["Component_"]]["Directory_"])
        files[row["File"]] = folder + "\\" + name

    writable = set()
    for row in table(msi, "MsiLockPermissionsEx"):
        if not grants_users_write(row["SDDL"]):
            continue
        if row["Table"] == "CreateFolder":
            writable.add(dir_path(row["LockObject"]) + "\\")
        elif row["Table"] == "File":
            writable.add(files[row["LockObject"]])
        else:
            failures.append(f"a permission row on table {row['Table']}: {row}")

    expected = {"MervoxService\\arduino\\project\\", "MervoxService\\firmware\\mbpy.py"}
    if writable != expected:
        failures.append(f"Users may write {sorted(writable)}, expected exactly {sorted(expected)}")
    for path in sorted(files.values()):
        in_writable_folder = any(path.startswith(w) for w in writable if w.endswith("\\"))
        if in_writable_folder:
            failures.append(f"installed into a folder that Users may write: {path}")
        if path in writable and path.lower().endswith(PROGRAM_ENDINGS):
            failures.append(f"Users may write a program: {path}")
    # The stand-in toolchain is there: the check covered programs too.
    if not any(p.endswith("arduino-builder.exe") for p in files.values()):
        failures.append("the package holds no builder: was it built with the staging folder?")

    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    icons = {row["Name"] for row in table(msi, "Icon")}
    if properties.get("ARPPRODUCTICON") not in icons:
        failures.append(f"ARPPRODUCTICON {properties.get('ARPPRODUCTICON')} is not in the Icon table {sorted(icons)}")

    failures += policy_failures(msi)

    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print(f"Users may write exactly: {', '.join(sorted(writable))}; {len(files)} installed files, none writable")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
