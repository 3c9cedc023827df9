"""The facts about the machine and the build that go beside the figures."""

import os
import platform
import subprocess


def machine_facts(tools):
    facts = {}
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    facts["CPU"] = cpu
    facts["Cores"] = str(os.cpu_count())
    facts["Kernel"] = f"{platform.system()} {platform.release()}"
    try:
        with open("/etc/os-release") as release:
            for line in release:
                if line.startswith("PRETTY_NAME="):
                    facts["System"] = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    with open("/proc/meminfo") as info:
        facts["Memory"] = f"{int(info.readline().split()[1]) // 1024} MiB"
    build_type = tools.build_type()
    if build_type is not None:
        facts["Build"] = f"{tools.rel(tools.build_dir)} ({build_type})"
    try:
        version = subprocess.run(["sb", "--version"], capture_output=True, text=True)
        facts["lrzsz"] = (version.stdout or version.stderr).strip().splitlines()[0]
    except (OSError, IndexError):
        pass
    facts["Python"] = platform.python_version()
    return facts
