# Sourced by the build scripts: when ccache is installed, compiles go through it, with paths taken
# relative to the clone and the build folder left out of the hash, so that another clone of the same
# tree reuses the objects (their debug information then names the first clone's folder). Without
# ccache (a fresh machine: it is not among the installed packages) nothing changes.
if command -v ccache >/dev/null 2>&1 && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
