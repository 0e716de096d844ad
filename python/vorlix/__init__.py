"""vorlix: a fast, typed, in-memory spreadsheet workbook model."""

import _vorlix
from _vorlix import *  # noqa: F401,F403
from _vorlix import InternalFailure, readable  # noqa: F401

from vorlix import xlsx  # noqa: E402,F401  (not in __all__: an addition beside the model)

__all__ = list(_vorlix.__all__)
__version__ = _vorlix.__version__
