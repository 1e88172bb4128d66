"""sfx_walk.py -- reads a self-extractor the way the stub does, for tests.

The stub never consults the central directory: it walks local headers from
archiveStart, takes CRC-32 and sizes from each local header, checks the
password byte of an encrypted entry, and passes over a data descriptor as
exactly 16 bytes. `walk` does the same and raises WalkError where the stub
would stop with an error, so a test can show that a built file extracts.
"""
import struct
import zlib

SIG_LOCAL = b"PK\x03\x04"
SIG_CENTRAL = b"PK\x01\x02"
SIG_END = b"PK\x05\x06"
MAX_ENTRY_NAME = 200
DESCRIPTOR_SKIP = 16
MARKER = b"QZV\x01sfx\x02"


class WalkError(Exception):
    pass


def _crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _crc_table()


class Cipher:
    """Traditional ZIP decryption: three keys stirred by each plain byte."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self._update(c)

    def _step(self, crc, byte):
        return CRC_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8)

    def _update(self, c):
        k = self.keys
        k[0] = self._step(k[0], c)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = self._step(k[2], k[1] >> 24)

    def encrypt(self, data):
        out = bytearray()
        for p in data:
            t = (self.keys[2] | 2) & 0xFFFF
            out.append(p ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self._update(p)
        return bytes(out)

    def decrypt(self, data):
        out = bytearray()
        for c in data:
            t = (self.keys[2] | 2) & 0xFFFF
            p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
            self._update(p)
            out.append(p)
        return bytes(out)


def read_header(data):
    """The SfxHeader fields by name, from the first marker in the file."""
    at = data.find(MARKER)
    if at < 0:
        raise WalkError("no header")
    (stub_crc, archive_start, strings_start, end_record, total_size,
     flags) = struct.unpack_from("<6I", data, at + 8)
    complete_mark, = struct.unpack_from("<H", data, at + 42)
    entry_point, = struct.unpack_from("<I", data, at + 54)
    return dict(at=at, stubCrc=stub_crc, archiveStart=archive_start,
                stringsStart=strings_start, endRecordOffset=end_record,
                totalSize=total_size, flags=flags, completeMark=complete_mark,
                entryPoint=entry_point)


def _local_entry(data, pos, password, files):
    (_, flags, method, mod_time, _, crc, csize, usize, nlen,
     elen) = struct.unpack_from("<5H3I2H", data, pos)
    pos += 26
    if nlen > MAX_ENTRY_NAME:
        raise WalkError("name longer than 200")
    name = data[pos:pos + nlen].decode("latin-1")
    pos += nlen + elen
    if name.endswith("/") or name.endswith("\\"):
        if usize == 0 and csize > 0:
            pos += csize
    else:
        remaining = csize
        cipher = None
        if flags & 1:
            if password is None:
                raise WalkError("No password specified")
            cipher = Cipher(password)
            check = cipher.decrypt(data[pos:pos + 12])[-1]
            expected = mod_time >> 8 if flags & 8 else crc >> 24
            if check != expected:
                raise WalkError("Incorrect password specified")
            pos += 12
            remaining -= 12
        body = data[pos:pos + remaining]
        if len(body) != remaining:
            raise WalkError("read error 2")
        pos += remaining
        if cipher:
            body = cipher.decrypt(body)
        plain = b""
        if remaining > 0:
            if method == 0:
                plain = body
            elif method == 8:
                plain = zlib.decompressobj(-15).decompress(body)
            else:
                raise WalkError("Unsupported compression method")
        if zlib.crc32(plain) != crc:
            raise WalkError("Bad CRC in " + name)
        files[name] = plain
    if flags & 8:
        pos += DESCRIPTOR_SKIP
    return pos


def walk(data, password=None):
    """Walks the archive from archiveStart. Returns ({name: bytes} of the
    files, offset of the end record's signature)."""
    pos = read_header(data)["archiveStart"]
    files = {}
    while True:
        sig = data[pos:pos + 4]
        if len(sig) < 4:
            raise WalkError("read error 9")
        pos += 4
        if sig == SIG_LOCAL:
            pos = _local_entry(data, pos, password, files)
        elif sig == SIG_CENTRAL:
            nlen, elen, clen = struct.unpack_from("<3H", data, pos + 24)
            if nlen > MAX_ENTRY_NAME:
                raise WalkError("name longer than 200")
            pos += 42 + nlen + elen + clen
        elif sig == SIG_END:
            return files, pos - 4
        else:
            raise WalkError("Invalid ZIP header at %d" % (pos - 4))
