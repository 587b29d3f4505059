"""Where the package finds the filter library, and loading it: the
``library`` argument, else ``$DEDO_FILTER``, else the library beside the
package (a wheel carries it there, the build tree links its own there),
else the one in the library directory an install put it in, else the
system's search path (the rules of the ``dedo`` tool)."""

import os
from typing import Dict, Optional, Tuple

from . import _binding


class LibraryError(OSError):
    """The filter library could not be loaded.  The message says why and
    names the path tried, which is also ``path``."""

    def __init__(self, reason: str, path: Optional[str] = None) -> None:
        super().__init__(reason)
        self.path = path

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


_default: Dict[Optional[str], str] = {}


def default_library_path() -> str:
    """The library used when no ``library`` argument is given."""
    env = os.environ.get("DEDO_FILTER") or None
    if env is not None:
        return env
    found = _default.get(env)
    if found is None:
        here = os.path.dirname(os.path.abspath(__file__))
        soname = _binding.library_soname
        found = soname
        for candidate in (
            os.path.join(here, soname),
            os.path.normpath(os.path.join(here, _binding.install_libdir_from_package, soname)),
        ):
            if os.access(candidate, os.R_OK):
                found = candidate
                break
        _default[env] = found
    return found


def load(library: "Optional[os.PathLike[str] | str]" = None) -> "_binding.Library":
    """The loaded library (loaded once per path); raises LibraryError."""
    if library is None:
        path = default_library_path()
    elif isinstance(library, (str, os.PathLike)):
        path = os.fsdecode(os.fspath(library))
    else:
        raise TypeError(f"library must be a path, not {type(library).__name__}")
    loaded = _binding.load(os.fsencode(path))
    if isinstance(loaded, str):
        raise LibraryError(loaded, path)
    return loaded
