"""What the scripts that check one product of the build share: their
required options, the wine environment, a fresh work folder, the failures
gathered one by one, and the verdict line and exit status at the end."""

import argparse
import os
import shutil

import corpus_listing as listing


class Checks:
    def __init__(self, doc, options):
        ap = argparse.ArgumentParser(description=doc.split("\n\n")[0])
        for option in options:
            ap.add_argument(option, required=True)
        self.args = ap.parse_args()
        self.env = listing.wine_environment()
        self.work = os.path.abspath(self.args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.failures = []

    def expect(self, ok, what):
        """Notes a failure when `ok` is false; returns `ok`."""
        if not ok:
            self.failures.append(what)
        return ok

    def report(self, name):
        """Prints every failure, or one line for none; the exit status."""
        for line in self.failures:
            print("FAIL  " + line)
        if not self.failures:
            print("ok    " + name)
        return 1 if self.failures else 0
