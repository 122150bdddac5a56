#!/usr/bin/env python3
"""Calendar breakdowns of time stamps, as a reference for the C++ DateTime.

Usage: dateTimeBreakdown.py ZONE FILE
FILE holds one integer second count since the epoch per line. For each, one
line is printed: the UTC breakdown and the breakdown in ZONE, each as
"year month day weekday(0=Sunday) hour minute second utcoffset_seconds isdst".
"""
import datetime
import sys
import zoneinfo


def fields(dt):
    offset = dt.utcoffset() or datetime.timedelta(0)
    dst = dt.dst() or datetime.timedelta(0)
    return [dt.year, dt.month, dt.day, (dt.weekday() + 1) % 7, dt.hour, dt.minute,
            dt.second, int(offset.total_seconds()), 1 if dst else 0]


def main():
    zone = zoneinfo.ZoneInfo(sys.argv[1])
    with open(sys.argv[2]) as f:
        for line in f:
            t = int(line)
            utc = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + \
                datetime.timedelta(seconds=t)
            local = utc.astimezone(zone)
            print(" ".join(str(v) for v in fields(utc) + fields(local)))


if __name__ == "__main__":
    main()
