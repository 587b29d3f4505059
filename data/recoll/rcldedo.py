#!/usr/bin/python3
# Recoll's input handler for dEDO Fields Files, one persistent process
# (execm): the code is the package's, dedofields.recoll.
import sys

from dedofields.recoll import main

sys.exit(main())
