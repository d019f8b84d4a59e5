#!/usr/bin/env python3
"""Prints each case a suite skipped, with the reason it gave, from the GoogleTest XML reports in
the folder named (report-skipped-cases.py FOLDER): ./dev test shows what Wine made the Windows
build's suites leave out."""
import glob, sys, xml.etree.ElementTree as tree
for report in sorted(glob.glob(sys.argv[1] + "/*.xml")):
    for case in tree.parse(report).getroot().iter("testcase"):
        skipped = case.find("skipped")
        if skipped is not None:
            reason = (skipped.get("message") or "").splitlines()[-1:] or ["no reason given"]
            print(f"skipped: {case.get('classname')}.{case.get('name')}: {reason[0]}")
