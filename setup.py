"""The Python package from the project root: the same build as
python/setup.py (pip install --no-build-isolation --no-index .)."""

import os
import runpy

runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "python", "setup.py"), run_name="__main__")
