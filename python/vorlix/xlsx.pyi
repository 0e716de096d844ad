from collections.abc import Mapping, Sequence
from datetime import datetime
from os import PathLike
from typing import Any, Literal, Protocol, overload

from . import Book, Service

__all__ = ["write", "read", "STYLE_PROPERTIES", "SHEET_OPTIONS", "DATETIME_FORMAT"]

DATETIME_FORMAT: str
DEFAULT_CREATED: datetime
STYLE_PROPERTIES: frozenset[str]
SHEET_OPTIONS: frozenset[str]
MAX_ROW: int
MAX_COLUMN: int
AUTOFIT_MAX_WIDTH: float

class _BinaryWriter(Protocol):
    def write(self, data: memoryview, /) -> int | None: ...

def write(
    book: Book | Service,
    file: str | bytes | PathLike[str] | PathLike[bytes] | _BinaryWriter,
    *,
    styles: Mapping[str, Mapping[str, Any]] | None = None,
    default_style: Mapping[str, Any] | None = None,
    sheets: Mapping[str, Mapping[str, Any]] | None = None,
    creator: str = "vorlix",
    created: datetime | None = None,
    compression: int = 1,
) -> None: ...
def is_date_format(code: str | int) -> bool: ...

class _BinaryReader(Protocol):
    def read(self) -> bytes | bytearray | memoryview: ...

_Source = str | bytes | PathLike[str] | PathLike[bytes] | _BinaryReader
_Sheets = str | int | Sequence[str | int] | None

@overload
def read(
    file: _Source,
    *,
    sheets: _Sheets = None,
    values_only: bool = False,
    max_cells: int | None = None,
    styles: Literal[False] = False,
) -> Book: ...
@overload
def read(
    file: _Source,
    *,
    sheets: _Sheets = None,
    values_only: bool = False,
    max_cells: int | None = None,
    styles: Literal[True],
) -> tuple[Book, dict[str, dict[str, Any]]]: ...
