#!/usr/bin/env python3
"""packaging/browser_policy.py: the allowed origins as the browsers' URL
patterns (never wider than the origins), the refusals, and the merge into an
admin's Firefox policies.json and its exact undoing.

    browser_policy_test.py
"""
import json
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "browser_policy.py")
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


# origins -> the patterns, or None for a refusal whose message holds the text.
CASES = [
    ("https://mervox.com;https://*.mervox.com;http://localhost:*;http://127.0.0.1:*",
     ["https://mervox.com:443", "https://[*.]mervox.com:443"], None),
    ("https://www.mervox.com", ["https://www.mervox.com:443"], None),
    ("http://lab.school.example:8080", ["http://lab.school.example:8080"], None),
    ("https://mervox.com:8443;https://mervox.com:*;https://mervox.com",
     ["https://mervox.com:8443", "https://mervox.com:*", "https://mervox.com:443"], None),
    ("http://[::1]:*;http://127.0.0.2:8000", [], None),  # this machine's pages pass no gate
    ("https://[2001:db8::1]", ["https://[2001:db8::1]:443"], None),
    # [*.] takes the bare name too: only when the list allows it.
    ("https://*.mervox.com", None, "also takes 'https://mervox.com'"),
    # :* takes the default port too.
    ("https://mervox.com:*", None, "also takes the default port"),
    ("https://*.mervox.com:*;https://mervox.com:*;https://mervox.com", None, "also takes the default port"),
    ("https://mervox.com:443", None, "never sends the default port"),
    ("https://mervox.co?", None, "'?' has no equivalent"),
    ("https://mer*.com", None, "'*' may stand only"),
    ("https://*", None, "'*' may stand only"),
    ("*://mervox.com", None, "only http:// and https://"),
    ("https://Mervox.com", None, "lower case"),
    ("https://mervox.com/path", None, "'*' may stand only"),
    ("https://mervox.com:0", None, "the port must be"),
]


def main():
    for origins, patterns, refusal in CASES:
        result = run("patterns", origins)
        if patterns is not None:
            got = result.stdout.split()
            check(result.returncode == 0 and got == patterns, f"{origins} -> {patterns} (got {got} {result.stderr})")
        else:
            check(result.returncode == 2 and refusal in result.stderr,
                  f"{origins} is refused: {refusal} (got {result.returncode}: {result.stderr.strip()})")

    domains = run("firefox-domains", CASES[0][0]).stdout.split()
    check(domains == ["mervox.com", "*.mervox.com"], f"Firefox's domains ({domains})")

    with tempfile.TemporaryDirectory() as scratch:
        policies, state = os.path.join(scratch, "policies.json"), os.path.join(scratch, "added.json")
        # No file yet: made, and removed whole again.
        run("firefox-add", policies, state, CASES[0][0])
        check(json.load(open(policies)) == {"policies": {"LocalNetworkAccess": {"SkipDomains": domains}}},
              "a missing policies.json is made with our entries")
        run("firefox-add", policies, state, CASES[0][0])
        check(json.load(open(policies))["policies"]["LocalNetworkAccess"]["SkipDomains"] == domains,
              "a second add (an upgrade) adds nothing twice")
        run("firefox-remove", policies, state)
        check(not os.path.exists(policies) and not os.path.exists(state), "removal takes the file it made")

        # An admin's file that is not JSON: left alone, byte for byte.
        with open(policies, "w") as f:
            f.write("{ broken")
        result = run("firefox-add", policies, state, CASES[0][0])
        check(result.returncode == 1 and open(policies).read() == "{ broken" and not os.path.exists(state),
              f"an invalid policies.json is left alone ({result.stderr.strip()})")
        # An admin's entry that the admin changes meanwhile stays theirs.
        with open(policies, "w") as f:
            json.dump({"policies": {"LocalNetworkAccess": {"Enabled": True, "SkipDomains": ["admin.example"]}}}, f)
        run("firefox-add", policies, state, CASES[0][0])
        document = json.load(open(policies))
        document["policies"]["LocalNetworkAccess"]["SkipDomains"].append("later.example")
        json.dump(document, open(policies, "w"))
        run("firefox-remove", policies, state)
        check(json.load(open(policies)) == {"policies": {"LocalNetworkAccess": {
            "Enabled": True, "SkipDomains": ["admin.example", "later.example"]}}},
            "removal takes exactly our entries back")

    print("FAILED: " + "; ".join(failures) if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
