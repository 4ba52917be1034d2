#!/usr/bin/env python3
"""Writes the installer's WiX source for an assembled installation tree.

    make-wxs.py TREE VERSION OUT.wxs [INPUTS [POLICY_PATTERNS]]

TREE mirrors the installation folder ("Mervox" by default, INSTALLDIR):
MervoxService\\ (the program folder: the .exe, icon.ico, the tools) and
Python38\\ beside it. Every file becomes a component of its own, with a GUID
derived from its path, so that each version of the package names the same
file by the same component and an upgrade replaces it in place.

The ProductCode comes from the version, the tree's contents and INPUTS (a
digest of the packaging scripts): a rebuild that changes anything is another
product, which replaces the installed one of the same version, while the
same package pushed again, or rebuilt from the same files, is the installed
product (nothing to do). A name the package cannot hold fails the build.
POLICY_PATTERNS (a file, one URL pattern a line, from browser_policy.py)
adds the browsers' local-network policies (browser_policy_components).
"""
import hashlib
import os
import sys
import uuid
from xml.sax.saxutils import quoteattr

UPGRADE_CODE = "6F1B6C2E-3E5A-4F2B-9C57-0D8B0E9A6A41"
NAMESPACE = uuid.UUID(UPGRADE_CODE)

# Fixed ids for what the package refers to by name (the rest are hashed).
DIRECTORY_IDS = {
    "MervoxService": "ProgramFolder",
}
FILE_IDS = {
    "MervoxService/MervoxService.exe": "ServiceExe",
    "MervoxService/icon.ico": "ServiceIcon",
}


# wixl writes a database of the neutral code page, in which Windows Installer
# reads every text as ASCII; it stores a name it cannot encode as an empty
# one, and the package is broken. Windows refuses these characters in names.
WINDOWS_FORBIDDEN = set('<>:"/\\|?*')


def unstorable(name):
    """Why the package cannot hold a file or folder of this name, or None."""
    if any(ord(c) > 0x7E for c in name):
        return "not ASCII: the installer's tables hold ASCII names only"
    if any(ord(c) < 0x20 or c in WINDOWS_FORBIDDEN for c in name):
        return 'a control character or one of < > : " / \\ | ? *, which Windows refuses in names'
    if name.endswith((" ", ".")):
        return "ends with a space or a full stop, which Windows drops"
    return None


def check_names(tree):
    refused = []
    for root, dirs, files in os.walk(tree):
        for name in sorted(dirs + files):
            reason = unstorable(name)
            if reason:
                rel = os.path.relpath(os.path.join(root, name), tree)
                refused.append(f"{rel}: {reason}")
    return refused


def tree_digest(tree):
    """The names and contents of every file and folder, in a stable order."""
    digest = hashlib.sha256()
    for root, dirs, files in os.walk(tree):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            digest.update(b"F" + os.path.relpath(path, tree).encode() + b"\0")
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
        for name in dirs:
            digest.update(b"D" + os.path.relpath(os.path.join(root, name), tree).encode() + b"\0")
    return digest.hexdigest()


def ident(prefix, rel):
    return prefix + hashlib.sha1(rel.encode()).hexdigest()[:24]


def guid(rel):
    return str(uuid.uuid5(NAMESPACE, rel)).upper()


# Chrome and Edge read a list policy from every value of its key whose name
# is a number, gaps and all; Group Policy and admins number theirs from 1.
# Ours start far above, so that neither overwrites the other.
POLICY_VALUE_BASE = 20190000
BROWSER_POLICY_KEYS = {
    "ChromePolicy": "SOFTWARE\\Policies\\Google\\Chrome",
    "EdgePolicy": "SOFTWARE\\Policies\\Microsoft\\Edge",
}
BROWSER_POLICIES = ("LocalNetworkAccessAllowedForUrls", "LoopbackNetworkAllowedForUrls")


def formatted_literal(text):
    """`text` as a literal in the installer's Formatted type, where brackets
    name properties: "[*.]" would otherwise be written as nothing."""
    return "".join(f"[\\{c}]" if c in "[]{}" else c for c in text)


def browser_policy_components(patterns):
    """The policy values, one component per browser, installed only when
    BROWSERPOLICY is 1 (package-msi.sh sets the components' condition, which
    wixl cannot write). The choice is kept under the product's key, so that
    an upgrade without the property keeps it."""
    lines = []
    for cid, key in BROWSER_POLICY_KEYS.items():
        lines.append(f'      <Component Id="{cid}" Guid="{guid(cid)}" Win64="yes">')
        lines.append(f'        <RegistryValue Root="HKLM" Key="Software\\Mervox\\Mervox Service" Name="{cid}" '
                     f'Type="string" Value="1" KeyPath="yes"/>')
        for policy in BROWSER_POLICIES:
            for n, pattern in enumerate(patterns, 1):
                lines.append(f'        <RegistryValue Root="HKLM" Key="{key}\\{policy}" '
                             f'Name="{POLICY_VALUE_BASE + n}" Type="string" '
                             f'Value={quoteattr(formatted_literal(pattern))}/>')
        lines.append("      </Component>")
    return "\n".join(lines), list(BROWSER_POLICY_KEYS)


def main():
    tree, version, out = sys.argv[1:4]
    inputs = sys.argv[4] if len(sys.argv) > 4 else ""
    refused = check_names(tree)
    if refused:
        for line in refused:
            print(f"cannot put into the installer: {line}", file=sys.stderr)
        print("rename or leave out these files in the staging folder", file=sys.stderr)
        sys.exit(1)
    patterns = []
    if len(sys.argv) > 5:
        with open(sys.argv[5]) as f:
            patterns = [line.strip() for line in f if line.strip()]
    components = []
    lines = []

    def walk(rel, depth):
        path = os.path.join(tree, rel)
        entries = sorted(os.listdir(path))
        files = [e for e in entries if os.path.isfile(os.path.join(path, e))]
        dirs = [e for e in entries if os.path.isdir(os.path.join(path, e))]
        pad = "  " * depth
        for name in files:
            frel = f"{rel}/{name}" if rel else name
            cid = ident("c", frel)
            components.append(cid)
            lines.append(f'{pad}<Component Id="{cid}" Guid="{guid(frel)}" Win64="yes">')
            lines.append(f'{pad}  <File Id="{FILE_IDS.get(frel, ident("f", frel))}" Name={quoteattr(name)} '
                         f'Source={quoteattr(os.path.join(path, name))} KeyPath="yes"/>')
            lines.append(f"{pad}</Component>")
        # Each folder goes at removal once it is empty (Wine's installer
        # leaves folders that only held folders); an empty one, a place the
        # tool paths name, is created.
        cid = ident("c", rel + "/")
        components.append(cid)
        lines.append(f'{pad}<Component Id="{cid}" Guid="{guid(rel + "/")}" Win64="yes">')
        if not files and not dirs:
            lines.append(f"{pad}  <CreateFolder/>")
        lines.append(f'{pad}  <RemoveFolder Id="{ident("r", rel + "/")}" On="uninstall"/>')
        lines.append(f"{pad}</Component>")
        for name in dirs:
            drel = f"{rel}/{name}" if rel else name
            lines.append(f'{pad}<Directory Id="{DIRECTORY_IDS.get(drel, ident("d", drel))}" Name={quoteattr(name)}>')
            walk(drel, depth + 1)
            lines.append(f"{pad}</Directory>")

    walk("", 5)
    product_code = str(uuid.uuid5(NAMESPACE, f"product {version} {tree_digest(tree)} {inputs}")).upper()
    refs = "\n".join(f'      <ComponentRef Id="{c}"/>' for c in components)
    body = "\n".join(lines)
    icon = os.path.join(tree, "MervoxService", "icon.ico")
    policy_body, policy_components = browser_policy_components(patterns) if patterns else ("", [])
    policy_refs = "\n".join(f'      <ComponentRef Id="{c}"/>' for c in policy_components)
    with open(out, "w", encoding="utf-8") as f:
        f.write(f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{product_code}" Name="Mervox Service" Version="{version}" Manufacturer="Mervox"
           UpgradeCode="{UPGRADE_CODE}" Language="1033">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="Mervox Service {version}" Manufacturer="Mervox"/>
    <Media Id="1" Cabinet="service.cab" EmbedCab="yes"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Mervox Service is already installed."/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Property Id="ARPURLINFOABOUT" Value="https://www.mervox.com"/>
    <Icon Id="MervoxIcon" SourceFile={quoteattr(icon)}/>
    <Property Id="ARPPRODUCTICON" Value="MervoxIcon"/>
    <!-- The folder chosen at the first install, for removal and upgrades. -->
    <Property Id="INSTALLDIR">
      <RegistrySearch Id="InstalledFolder" Root="HKLM" Key="Software\\Mervox\\Mervox Service" Name="InstallDir"
                      Type="raw" Win64="yes"/>
    </Property>

    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Mervox">
{body}
        </Directory>
      </Directory>
    </Directory>

    <!-- Every user's log-on starts the program; it enters its own folder. -->
    <DirectoryRef Id="TARGETDIR">
      <Component Id="Autostart" Guid="{guid("autostart")}" Win64="yes">
        <RegistryValue Root="HKLM" Key="Software\\Microsoft\\Windows\\CurrentVersion\\Run" Name="Mervox Service"
                       Type="string" Value="&quot;[ProgramFolder]MervoxService.exe&quot;" KeyPath="yes"/>
      </Component>
      <Component Id="InstalledFolder" Guid="{guid("installed folder")}" Win64="yes">
        <RegistryValue Root="HKLM" Key="Software\\Mervox\\Mervox Service" Name="InstallDir" Type="string"
                       Value="[INSTALLDIR]" KeyPath="yes"/>
      </Component>
    </DirectoryRef>

    <!-- BROWSERPOLICY=1: the browsers let the platform's pages reach the
         service without asking. -->
    <Property Id="BROWSERPOLICYSAVED">
      <RegistrySearch Id="SavedBrowserPolicy" Root="HKLM" Key="Software\\Mervox\\Mervox Service"
                      Name="ChromePolicy" Type="raw" Win64="yes"/>
    </Property>
    <DirectoryRef Id="TARGETDIR">
{policy_body}
    </DirectoryRef>

    <Feature Id="Service" Title="Mervox Service" Level="1">
{refs}
      <ComponentRef Id="Autostart"/>
      <ComponentRef Id="InstalledFolder"/>
{policy_refs}
    </Feature>
  </Product>
</Wix>
""")


if __name__ == "__main__":
    main()
