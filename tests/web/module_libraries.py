"""The environment in which the command line quantizes and resamples as fit's module in the web page does.

The module links libraries built by scripts/wasm-libs from the Debian source packages of the machine's own
installed versions, where the archive still has them; the checks say which they are where not. Where the archive
gave no sources of the machine's release, the module holds Debian 12's versions instead, and scripts/wasm-libs has
built its libimagequant and libsamplerate for this machine as well: the checks then run the command line on those,
so that they compare fit's own code on both sides rather than two versions of a library, and say so.
"""

import os
import subprocess

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LIBRARIES = ("imagequant", "samplerate")


def version(library, pkg_config_libdir=None):
    env = dict(os.environ)
    if pkg_config_libdir:
        env["PKG_CONFIG_LIBDIR"] = pkg_config_libdir
    return subprocess.run(["pkg-config", "--modversion", library], env=env, check=True, capture_output=True,
                          text=True).stdout.strip()


def tool_environment(said_by):
    """The environment to run drovane-pack in; says on standard output when it is not the machine's own libraries."""
    folder = subprocess.run([os.path.join(REPOSITORY, "scripts", "wasm-libs")], check=True, capture_output=True,
                            text=True).stdout.strip()
    differing = [(library, version(library, os.path.join(folder, "lib", "pkgconfig")), version(library))
                 for library in LIBRARIES]
    differing = [d for d in differing if d[1] != d[2]]
    # Every library the module links, from the sources of these versions: say those that are not the machine's own
    installed = dict(line.split("|")[1:] for line in subprocess.run(
        ["dpkg-query", "-W", "-f=${db:Status-Abbrev}|${source:Package}|${source:Version}\n"], check=True,
        capture_output=True, text=True).stdout.splitlines() if line.startswith("ii"))
    with open(os.path.join(folder, "versions")) as f:
        built = [line.split() for line in f if line.strip()]
    others = [f"{source} {version} (the machine's is {installed[source]})" for source, version in built
              if source in installed and installed[source] != version]
    if others:
        print(f"{said_by}: the page's packs are made with " + ", ".join(others))
    env = dict(os.environ)
    if differing:
        native = os.path.join(folder, "native", "lib")
        if not os.path.isdir(native):
            raise SystemExit(f"{said_by}: the module links {differing}, other versions than the command line's, "
                             f"and {native} holds no build of them for this machine")
        env["LD_LIBRARY_PATH"] = native + (os.pathsep + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
        print(f"{said_by}: the command line runs on the module's " +
              ", ".join(f"lib{library} {module} (the machine's is {system})" for library, module, system in differing))
    return env
