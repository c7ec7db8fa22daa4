"""The names the launcher fetches and leaves behind, read from the launcher's
own headers when a test starts, so that a renamed file or a new staging form
reaches the tests without a second copy here.

layout/published_layout.h: the resource information's path, the published
names beside each program file and the program files themselves;
update/staging_name.h: the form of a staging file's name;
update/resume_point.h: the first bytes of a kept download's point and the
staging name it is kept under; update/resumed_archive.h: how often a kept
archive's point is saved.
"""
import pathlib
import re

_SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
_NUMBER = r"\d+u?"
_CONSTANT = re.compile(r'constexpr\s+(?:char|unsigned char|std::size_t|std::uint32_t|std::uint64_t)\s+(k\w+)(?:\[\])?\s*=\s*'
                       r'("(?:[^"\\]|\\.)*"|' + _NUMBER + r'(?:\s*\*\s*' + _NUMBER + r')*)\s*;')
_PROGRAM_FILE = re.compile(r"\{\s*(k\w+)\s*,\s*(true|false)\s*\}")


def _value(text):
    """A string's characters, or a number or product of numbers ("4 * 1024")."""
    if text.startswith('"'):
        return text[1:-1]
    product = 1
    for factor in text.split("*"):
        product *= int(factor.strip().rstrip("u"))
    return product


def _constants(header, within=None):
    """The named constants of `header`; only those of class `within` when given."""
    text = (_SRC / header).read_text()
    if within is not None:
        start = text.index(f"class {within}")
        text = text[start:text.index("\n};", start)]
    found = {name: _value(value) for name, value in _CONSTANT.findall(text)}
    return text, found


_layout_text, _layout = _constants("layout/published_layout.h")
_, _staging = _constants("update/staging_name.h")
_, _resume_point = _constants("update/resume_point.h")
_, _kept_archive = _constants("update/resumed_archive.h", within="KeptArchive")


def _named(table, name, header):
    if name not in table:
        raise RuntimeError(f"{header} no longer defines {name}: tests/e2e/published.py reads it")
    return table[name]


def _layout_name(name):
    return _named(_layout, name, "layout/published_layout.h")


RESOURCE_INFO_NAME = _layout_name("kResourceInfoName")
# "/1/resinfo-release1.txt": the resource information's URL path.
RESINFO = f"/{_layout_name('kResourceInfoFolder')}/{RESOURCE_INFO_NAME}"
BASE_URL_PREFIX = _layout_name("kBaseUrlPrefix").encode()

DIGEST_SUFFIX = _layout_name("kDigestSuffix")
ARCHIVE_SUFFIX = _layout_name("kArchiveSuffix")
STATEMENT_SUFFIX = _layout_name("kStatementSuffix")

CLIENT = _layout_name("kClientFileName")
GRAPHICS_LIBRARY = _layout_name("kGraphicsLibraryFileName")
LAUNCHER_FILE = _layout_name("kLauncherFileName")

_listed = re.search(r"kProgramFiles\[\]\s*=\s*\{(.*?)\};", _layout_text, re.S)
if _listed is None:
    raise RuntimeError("layout/published_layout.h no longer lists kProgramFiles: tests/e2e/published.py reads it")
# The program files a release publishes, the client first, each with
# whether a release must carry it.
PROGRAM_FILES = {_layout_name(name): required == "true" for name, required in _PROGRAM_FILE.findall(_listed.group(1))}


def digest_name(name):
    return name + DIGEST_SUFFIX


def archive_name(name):
    return name + ARCHIVE_SUFFIX


def statement_name(name):
    return name + STATEMENT_SUFFIX


STAGING_PREFIX = _named(_staging, "kStagingNamePrefix", "update/staging_name.h")
STAGING_SUFFIX = _named(_staging, "kStagingNameSuffix", "update/staging_name.h")
STAGING_DIGITS = _named(_staging, "kStagingNameDigits", "update/staging_name.h")
STAGING_NAME = re.compile(re.escape(STAGING_PREFIX) + "[0-9a-f]{%d}" % STAGING_DIGITS + re.escape(STAGING_SUFFIX))


def staging_name(unique):
    """The staging file name the launcher makes for the 32-bit `unique`."""
    return f"{STAGING_PREFIX}{unique:0{STAGING_DIGITS}x}{STAGING_SUFFIX}"


def is_staging_name(name):
    return STAGING_NAME.fullmatch(name) is not None


def _resume_point_name(name):
    return _named(_resume_point, name, "update/resume_point.h")


# A point's first bytes: its magic and form number.
RESUME_POINT_START = _resume_point_name("kResumePointMagic").encode() + bytes([_resume_point_name("kResumePointForm")])
UNPACK_POINT_START = _resume_point_name("kUnpackPointMagic").encode() + bytes([_resume_point_name("kUnpackPointForm")])
# The archive bytes between two saves of a kept archive's point.
SAVE_POINT_BYTES = _named(_kept_archive, "kSavePointBytes", "update/resumed_archive.h (KeptArchive)")


def point_name(name):
    """The staging name of the point the launcher keeps for program file `name` (FNV-1a)."""
    number = _resume_point_name("kPointNumberBasis")
    prime = _resume_point_name("kPointNumberPrime")
    for byte in (_resume_point_name("kPointNumberPrefix") + name).encode():
        number = ((number ^ byte) * prime) & 0xFFFFFFFF
    return staging_name(number)
