#!/usr/bin/env python3
"""The browsers' local-network policies that let the platform's pages reach
the service without a prompt, made from the build's allowed origins.

    browser_policy.py patterns ORIGINS          the URL patterns, one a line
    browser_policy.py chromium-json ORIGINS     Chromium's and Chrome's managed file
    browser_policy.py firefox-domains ORIGINS   Firefox's SkipDomains, one a line
    browser_policy.py firefox-add POLICIES STATE ORIGINS
    browser_policy.py firefox-remove POLICIES STATE

ORIGINS is the ';'-separated list that the service allows ('*' any run of
characters, '?' one). Chrome's and Edge's patterns (the content-settings form,
"https://[*.]mervox.com:443") are checked to allow no origin that the list
does not: an entry that cannot be written so is refused (exit 2, one line on
standard error) rather than widened.

- A host "*.NAME" becomes "[*.]NAME", which also takes NAME itself; it is
  written only when the list allows NAME too (same scheme and port).
- A port "*" becomes ":*", which also takes the scheme's default port; it is
  written only when the list allows the origin without a port too.
- No port means the scheme's default, written out (":443"), so that the
  pattern takes no other port.
- '?', '*' anywhere else, another scheme, upper case (a browser sends host
  names in lower case) or a default port written out (a browser never sends
  it) are refused.
- Pages served by this machine (localhost, 127.0.0.0/8, [::1]) reach the
  service without a gate and get no entry.

Firefox's SkipDomains names domains alone ("mervox.com", "*.mervox.com", the
latter taking the bare name too): it allows every scheme and port of a
domain, which is as close as its policy comes.

firefox-add merges the domains into LocalNetworkAccess.SkipDomains of an
admin's policies.json (made when missing) and records in STATE the entries
that it added; firefox-remove takes exactly those back. A policies.json that
is not valid JSON is left alone (exit 1).
"""
import ipaddress
import json
import os
import re
import sys
import tempfile

DEFAULT_PORTS = {"http": "80", "https": "443"}
LOOPBACK_NAMES = {"localhost"}
HOST_LABELS = re.compile(r"^[a-z0-9-]+(\.[a-z0-9-]+)*$")
POLICIES = ("LocalNetworkAccessAllowedForUrls", "LoopbackNetworkAllowedForUrls")


class Refused(Exception):
    pass


def parse(origin):
    """(scheme, subdomains, host, port) of one entry; port None is the default, "*" any."""
    if "?" in origin:
        raise Refused(f"'{origin}': '?' has no equivalent in the browsers' URL patterns")
    scheme, sep, rest = origin.partition("://")
    if not sep or scheme not in DEFAULT_PORTS:
        raise Refused(f"'{origin}': only http:// and https:// origins can be written as a policy")
    if rest.startswith("["):
        end = rest.find("]")
        if end < 0:
            raise Refused(f"'{origin}': an IPv6 address without its ']'")
        host, tail = rest[:end + 1], rest[end + 1:]
    else:
        host, _, port_text = rest.partition(":")
        tail = ":" + port_text if ":" in rest else ""
    port = None
    if tail:
        if not tail.startswith(":") or len(tail) == 1:
            raise Refused(f"'{origin}': not scheme://host[:port]")
        port = tail[1:]
        if port != "*" and not (port.isdigit() and 0 < int(port) < 65536):
            raise Refused(f"'{origin}': the port must be a number or '*'")
        if port == DEFAULT_PORTS[scheme]:
            raise Refused(f"'{origin}': a browser never sends the default port, so this entry allows nothing")
    subdomains = host.startswith("*.")
    if subdomains:
        host = host[2:]
    if host.startswith("["):
        try:
            ipaddress.IPv6Address(host[1:-1])
        except ValueError:
            raise Refused(f"'{origin}': '{host}' is no IPv6 address") from None
    elif not HOST_LABELS.match(host):
        raise Refused(f"'{origin}': '*' may stand only for a whole port or the leading labels of a host "
                      "(\"*.mervox.com\"), and a host is written in lower case")
    return scheme, subdomains, host, port


def is_loopback(host):
    if host in LOOPBACK_NAMES:
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


def entries(origins):
    """The parsed entries that need a policy, each with its pattern."""
    parsed = [(o, parse(o)) for o in origins if o]
    allowed = {p for _, p in parsed}
    out = []
    for origin, (scheme, subdomains, host, port) in parsed:
        if is_loopback(host):
            continue
        # What the pattern takes beyond the entry must be allowed by another.
        if subdomains and (scheme, False, host, port) not in allowed:
            raise Refused(f"'{origin}': the browsers' pattern for it also takes '{scheme}://{host}"
                          f"{':' + port if port else ''}', which the list does not allow")
        if port == "*" and (scheme, subdomains, host, None) not in allowed:
            raise Refused(f"'{origin}': the browsers' pattern for it also takes the default port "
                          f"('{scheme}://{'*.' if subdomains else ''}{host}'), which the list does not allow")
        pattern = f"{scheme}://{'[*.]' if subdomains else ''}{host}:{port or DEFAULT_PORTS[scheme]}"
        out.append((pattern, ("*." if subdomains else "") + host))
    return out


def unique(items):
    return list(dict.fromkeys(items))


def patterns(origins):
    return unique(p for p, _ in entries(origins))


def firefox_domains(origins):
    return unique(d for _, d in entries(origins))


def chromium_json(origins):
    urls = patterns(origins)
    return json.dumps({name: urls for name in POLICIES}, indent=2) + "\n"


def write_json(path, document):
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".policies.")
    with os.fdopen(fd, "w") as f:
        json.dump(document, f, indent=2)
        f.write("\n")
    os.chmod(temp, 0o644)
    os.replace(temp, path)


def read_policies(path):
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        document = json.load(f)
    if not isinstance(document, dict):
        raise ValueError("not a JSON object")
    return document


def skip_domains(document, create):
    policies = document.setdefault("policies", {}) if create else document.get("policies", {})
    lna = policies.setdefault("LocalNetworkAccess", {}) if create else policies.get("LocalNetworkAccess", {})
    if create:
        lna.setdefault("SkipDomains", [])
    if not isinstance(policies, dict) or not isinstance(lna, dict) or not isinstance(
            lna.get("SkipDomains", []), list):
        raise ValueError("LocalNetworkAccess.SkipDomains is not a list")
    return lna


def firefox_add(path, state, origins):
    document = read_policies(path)
    lna = skip_domains(document, create=True)
    added = [d for d in firefox_domains(origins) if d not in lna["SkipDomains"]]
    lna["SkipDomains"].extend(added)
    # What an earlier install added stays ours.
    previous = json.load(open(state)) if os.path.exists(state) else []
    write_json(state, unique(previous + added))
    write_json(path, document)


def firefox_remove(path, state):
    if not os.path.exists(state):
        return
    ours = json.load(open(state))
    document = read_policies(path)
    policies = document.get("policies")
    lna = policies.get("LocalNetworkAccess") if isinstance(policies, dict) else None
    if isinstance(lna, dict) and isinstance(lna.get("SkipDomains"), list):
        lna["SkipDomains"] = [d for d in lna["SkipDomains"] if d not in ours]
        # The containers go too when ours were all they held.
        if not lna["SkipDomains"]:
            del lna["SkipDomains"]
        if not lna:
            del policies["LocalNetworkAccess"]
        if not policies:
            del document["policies"]
        if document:
            write_json(path, document)
        else:
            os.remove(path)
    os.remove(state)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[1], argv[2:]
    try:
        if command == "patterns" and len(args) == 1:
            print("\n".join(patterns(args[0].split(";"))))
        elif command == "chromium-json" and len(args) == 1:
            sys.stdout.write(chromium_json(args[0].split(";")))
        elif command == "firefox-domains" and len(args) == 1:
            print("\n".join(firefox_domains(args[0].split(";"))))
        elif command == "firefox-add" and len(args) == 3:
            firefox_add(args[0], args[1], args[2].split(";"))
        elif command == "firefox-remove" and len(args) == 2:
            firefox_remove(args[0], args[1])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Refused as e:
        print(f"cannot write the browsers' local-network policy for the allowed origin {e}", file=sys.stderr)
        return 2
    except (ValueError, OSError) as e:
        print(f"{args[0]}: left unchanged: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
