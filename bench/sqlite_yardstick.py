#!/usr/bin/env python3
"""The yardstick for adding and extracting many small images: SQLite used as an application file
format, each image compressed with zlib at level 6, all stored in one transaction, then every image
read back, expanded and written to a file of its own.

    sqlite_yardstick.py IMAGES_DIR WORK_DIR

Prints the seconds each half took (wall clock and processor time) as `store` and `read` lines."""
import os
import sqlite3
import sys
import time
import zlib


def main():
    images, work = sys.argv[1], sys.argv[2]
    names = sorted(os.listdir(images))
    database = os.path.join(work, "images.db")
    if os.path.exists(database):
        os.remove(database)

    wall, cpu = time.perf_counter(), time.process_time()
    connection = sqlite3.connect(database)
    connection.execute("CREATE TABLE image (name TEXT PRIMARY KEY, size INTEGER, data BLOB)")
    with connection:
        for name in names:
            with open(os.path.join(images, name), "rb") as f:
                data = f.read()
            connection.execute("INSERT OR REPLACE INTO image VALUES (?, ?, ?)",
                               (name, len(data), zlib.compress(data, 6)))
    connection.close()
    print(f"store {time.perf_counter() - wall:.3f} {time.process_time() - cpu:.3f}")

    out = os.path.join(work, "sqlite-out")
    os.makedirs(out, exist_ok=True)
    wall, cpu = time.perf_counter(), time.process_time()
    connection = sqlite3.connect(database)
    for name, data in connection.execute("SELECT name, data FROM image"):
        with open(os.path.join(out, name), "wb") as f:
            f.write(zlib.decompress(data))
    connection.close()
    print(f"read {time.perf_counter() - wall:.3f} {time.process_time() - cpu:.3f}")


if __name__ == "__main__":
    main()
