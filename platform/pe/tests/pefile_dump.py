#!/usr/bin/python3
# An independent reading of a PE file's resources with pefile, one line per fact:
#   entry <type> <name> <language> <hex of the bytes>      every leaf of the resource tree
#   string <language> <id> <hex of the UTF-16LE text>      every string of every string table
# A name is its number or 'text' in quotes.
import sys

import pefile


def name_of(entry):
    return "'%s'" % str(entry.name) if entry.name is not None else str(entry.id)


pe = pefile.PE(sys.argv[1])
for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    for name_entry in type_entry.directory.entries:
        for lang_entry in name_entry.directory.entries:
            data = pe.get_data(lang_entry.data.struct.OffsetToData, lang_entry.data.struct.Size)
            print('entry %s %s %d %s' % (name_of(type_entry), name_of(name_entry), lang_entry.id, data.hex()))
            if type_entry.id == 6:
                strings = {}
                pefile.parse_strings(data, (name_entry.id - 1) * 16, strings)
                for string_id, text in sorted(strings.items()):
                    print('string %d %d %s' % (lang_entry.id, string_id, text.encode('utf-16-le').hex()))

# With --layout, also where the headers and the resource tree lie, for the damage tests:
#   field <file offset> <size> <structure>.<field>   every field of the headers, the section table and
#                                                    the resource tree (directories, entries, data entries)
#   section <start> <end>                            each section's raw data
if len(sys.argv) > 2 and sys.argv[2] == '--layout':
    import re
    import struct as packing

    def fields(structure):
        codes = re.findall(r'\d*[a-zA-Z]', structure.__format_str__)
        for key, code in zip(structure.__keys__, codes):
            print('field %d %d %s.%s' % (structure.get_field_absolute_offset(key[0]), packing.calcsize('<' + code),
                                         structure.name, key[0]))

    fields(pe.DOS_HEADER)
    fields(pe.NT_HEADERS)
    fields(pe.FILE_HEADER)
    fields(pe.OPTIONAL_HEADER)
    for directory in pe.OPTIONAL_HEADER.DATA_DIRECTORY:
        fields(directory)
    for section in pe.sections:
        fields(section)
        print('section %d %d' % (section.PointerToRawData, section.PointerToRawData + section.SizeOfRawData))

    def tree(directory):
        fields(directory.struct)
        for entry in directory.entries:
            fields(entry.struct)
            if hasattr(entry, 'directory'):
                tree(entry.directory)
            else:
                fields(entry.data.struct)

    tree(pe.DIRECTORY_ENTRY_RESOURCE)
