"""Loaded by each worker process of the local cluster as it starts (a Dask
preload)."""

import signal
from typing import Any


def dask_setup(worker: Any) -> None:
    # Ctrl-C on a terminal reaches every process of the command's group; the
    # client stops the run, lets the tasks in flight end and closes the
    # cluster, so the workers leave the signal to it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
