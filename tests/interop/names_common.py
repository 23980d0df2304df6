"""Entry names as the plug-in lists them under code page 936, for tests
that name entries the way a host does (with the names it was shown).

The name comes from a Unicode Path extra field (0x7075, version 1) whose
CRC-32 matches the name field, else from the name field as UTF-8 when flag
bit 11 is set or when a Unix-like system (3, 19) made the entry and the
field is UTF-8 with a character beyond ASCII, else from the name field's
bytes as they are. UTF-8 names are composed (NFC, but for characters that
composition replaces standing alone, such as U+FA0C, which stay) and
converted to GBK, each character GBK lacks (or would give as an ASCII byte)
becoming '_'.
"""
import struct
import unicodedata
import zlib

UNICODE_PATH = 0x7075
UNHELD = b"_"


def find_extra(extra, wanted):
    at = 0
    while at + 4 <= len(extra):
        ident, size = struct.unpack("<HH", extra[at:at + 4])
        if size > len(extra) - at - 4:
            return None
        if ident == wanted:
            return extra[at + 4:at + 4 + size]
        at += 4 + size
    return None


# Code page 936 has the euro sign at 0x80, which Python's GBK codec lacks.
EURO = "\u20ac"


def to_gbk(text):
    out = bytearray()
    for ch in text:
        if ord(ch) < 0x80:
            out += ch.encode()
            continue
        try:
            b = b"\x80" if ch == EURO else ch.encode("gbk")
        except UnicodeEncodeError:
            b = UNHELD
        out += UNHELD if len(b) == 1 and b[0] < 0x80 else b
    return bytes(out)


def composed(text):
    """NFC of the runs between characters that NFC changes on their own."""
    if unicodedata.is_normalized("NFC", text):
        return text
    out, run = [], ""
    for ch in text:
        if unicodedata.normalize("NFC", ch) != ch:
            out += [unicodedata.normalize("NFC", run), ch]
            run = ""
        else:
            run += ch
    return "".join(out) + unicodedata.normalize("NFC", run)


def ends_in_separator(listed):
    """True when the last character of a listed (GBK) name is '/' or '\\'."""
    chars = list(_gbk_chars(listed))
    return bool(chars) and chars[-1] in (b"/", b"\\")


def from_gbk(name):
    """Bytes in code page 936 as text."""
    return "".join(EURO if part == b"\x80" else part.decode("gbk") for part in _gbk_chars(name))


def _gbk_chars(name):
    i = 0
    while i < len(name):
        step = 2 if 0x81 <= name[i] <= 0xFE and i + 1 < len(name) else 1
        yield name[i:i + step]
        i += step


def utf8_text(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return None


def listed_name(raw, flags, made_by_host, extra):
    """The listed name (bytes, '/' as in the archive) of a central header's
    name field `raw`, flags, host system (high byte of version made by) and
    central extra field."""
    field = find_extra(extra, UNICODE_PATH)
    if field is not None and len(field) > 5 and field[0] == 1 and \
            struct.unpack("<I", field[1:5])[0] == zlib.crc32(raw):
        text = utf8_text(field[5:])
        if text is not None:
            return to_gbk(composed(text.split("\0")[0]))
    text = utf8_text(raw)
    if text is not None and (flags & 0x800 or (made_by_host in (3, 19) and not text.isascii())):
        return to_gbk(composed(text.split("\0")[0]))
    return raw.split(b"\0")[0]


def listed_name_of(info):
    """The same for a zipfile.ZipInfo read from the central directory."""
    raw = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
    return listed_name(raw, info.flag_bits, info.create_system, info.extra)


def unicode_path_field(stored, text):
    """A Unicode Path field for the name field `stored` with the name `text`."""
    value = b"\x01" + struct.pack("<I", zlib.crc32(stored)) + text.encode()
    return struct.pack("<HH", UNICODE_PATH, len(value)) + value


def without_unicode_path(extra):
    out = b""
    at = 0
    while at + 4 <= len(extra):
        ident, size = struct.unpack("<HH", extra[at:at + 4])
        if size > len(extra) - at - 4:
            break
        if ident != UNICODE_PATH:
            out += extra[at:at + 4 + size]
        at += 4 + size
    return out + extra[at:]


def raw_zip(entries):
    """A stored archive with exact name fields: each entry (name bytes,
    data, flags, host system, extra field)."""
    body, central = b"", b""
    for name, data, flags, host, extra in entries:
        crc = zlib.crc32(data)
        offset = len(body)
        body += struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flags, 0, 0x50210000, crc, len(data), len(data),
                            len(name), len(extra)) + name + extra + data
        central += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, (host << 8) | 20, 20, flags, 0, 0x50210000, crc,
                               len(data), len(data), len(name), len(extra), 0, 0, 0, 0, offset) + name + extra
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                                         len(body), 0)


# --------------------------------------------------------------------------
# Names no extractor can place, and the stand-ins they are listed under

RECORD_NAME = 259  # the entry record's name field less its terminator
UNNAMED = b"unnamed"


def _components(name):
    """The parts of a GBK name between separators, empty ones too."""
    parts, part = [], b""
    for ch in _gbk_chars(name):
        if ch in (b"/", b"\\"):
            parts.append(part)
            part = b""
        else:
            part += ch
    return parts + [part]


def _has_drive(name):
    return len(name) >= 2 and chr(name[0]).isascii() and chr(name[0]).isalpha() and name[1:2] == b":"


def lists_as_folder(whole, external_attr, uncompressed):
    return bool(external_attr & 0x10) or (uncompressed == 0 and ends_in_separator(whole))


def name_placeable(whole, folder):
    """Whether a whole listed name (GBK, cut at NUL) can be placed below a
    folder: some component, none of them '.' or '..', no drive in front, and
    a file's not ending in a separator."""
    parts = _components(whole)
    return (bool(whole) and not _has_drive(whole) and any(parts) and not any(p in (b".", b"..") for p in parts)
            and (folder or not ends_in_separator(whole)))


def _placeable_part(whole):
    kept = []
    for part in _components(whole):
        while not kept and _has_drive(part):
            part = part[2:]
        if part and part not in (b".", b".."):
            kept.append(part)
    return b"/".join(kept)


def _key(name):
    """Components without empty ones, ASCII letters lowered (never a
    trail byte)."""
    return b"/".join(b"".join(ch.lower() if len(ch) == 1 else ch for ch in _gbk_chars(p))
                     for p in _components(name) if p)


def _cut(name, limit):
    out = b""
    for ch in _gbk_chars(name):
        if len(out) + len(ch) > limit:
            break
        out += ch
    return out


def _numbered(path, n):
    chars = list(_gbk_chars(path))
    start, dot, at = 0, None, 0
    for ch in chars:
        if ch == b"/":
            start, dot = at + 1, None
        elif ch == b".":
            dot = at
        at += len(ch)
    if dot is not None and (dot == start or dot + 1 == len(path)):
        dot = None
    suffix = f" ({n})".encode()
    return path + suffix if dot is None else path[:dot] + suffix + path[dot:]


def _with_folders(key):
    parts = key.split(b"/")
    return {b"/".join(parts[:i]) for i in range(1, len(parts) + 1)}


def stand_in_names(entries):
    """{index: stand-in} for the entries [(whole listed name, folder)] whose
    names cannot be placed: the placeable components ('unnamed' when none
    is left), a folder's ending in '/' when its name did; numbered " (n)"
    before the extension while another entry's name (or a folder on its
    way, or the record's cut of a longer name) or an earlier stand-in holds
    it, without regard to ASCII case or separator kind."""
    bad = [i for i, (name, folder) in enumerate(entries) if not name_placeable(name, folder)]
    if not bad:
        return {}
    taken = set()
    for i, (name, _) in enumerate(entries):
        if i not in bad:
            taken |= _with_folders(_key(name))
            if len(name) > RECORD_NAME:
                taken.add(_key(_cut(name, RECORD_NAME)))
    out = {}
    for i in bad:
        name, folder = entries[i]
        base = _placeable_part(name)
        if len(base) > RECORD_NAME - 14:
            base = _placeable_part(_cut(base, RECORD_NAME - 14))
        base = base or UNNAMED
        chosen, n = base, 2
        while _key(chosen) in taken:
            chosen, n = _numbered(base, n), n + 1
        taken |= _with_folders(_key(chosen))
        out[i] = chosen + (b"/" if folder and ends_in_separator(name) else b"")
    return out
