# Lists a compound file through olefile, an independent reader: one line per element,
# "V <major version> <sector size>" first, then "D <path>" for storages and
# "S <path> <hex bytes>" for streams, paths joined with "/", fields separated by tabs.
import sys

import olefile

ole = olefile.OleFileIO(sys.argv[1])
print("V\t%d\t%d" % (ole.dll_version, ole.sector_size))
for path in sorted(ole.listdir(streams=True, storages=True)):
    name = "/".join(path)
    if ole.get_type(path) == olefile.STGTY_STORAGE:
        print("D\t" + name)
    else:
        print("S\t%s\t%s" % (name, ole.openstream(path).read().hex()))
ole.close()
