# Shared set-up for scripts/test and scripts/demo: system packages, a CPython 3.12
# virtual environment in .venv with the build and test packages, and a CMake build.
# Sourced, not run. Expects ROOT to be the repository's top folder.

APT_PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
              zlib1g-dev libdeflate-dev libre2-dev libabsl-dev libsqlite3-dev)
PY_PACKAGES=(scikit-build-core pytest networkx)

# Parallel jobs for builds and CTest: VELMORA_JOBS, else every processor.
build_jobs() { echo "${VELMORA_JOBS:-$(nproc)}"; }

log() { printf '== %s\n' "$*" >&2; }

ensure_system_packages() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing system packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# A CPython 3.12 interpreter: $VELMORA_PYTHON when set, else python3.12 on
# PATH, else the newest 3.12 under pyenv's versions ($(pyenv root), or
# ~/.pyenv). Debian's apt has no CPython 3.12, so one of these must exist.
find_python312() {
  local candidate
  if [ -n "${VELMORA_PYTHON:-}" ]; then
    candidate="$VELMORA_PYTHON"
    is_python312 "$candidate" && { echo "$candidate"; return 0; }
    echo "error: VELMORA_PYTHON=$candidate is not a working CPython 3.12 with the venv module" >&2
    return 1
  fi
  if candidate=$(command -v python3.12 2>/dev/null) && is_python312 "$candidate"; then
    echo "$candidate"
    return 0
  fi
  local root=""
  if command -v pyenv >/dev/null 2>&1; then
    root=$(pyenv root 2>/dev/null)
  fi
  root=${root:-$HOME/.pyenv}
  local found=""
  for candidate in "$root"/versions/3.12*/bin/python3.12; do
    is_python312 "$candidate" && found="$candidate"
  done
  [ -n "$found" ] && { echo "$found"; return 0; }
  return 1
}

is_python312() {
  [ -x "$1" ] && "$1" -c 'import sys, venv, sysconfig; assert sys.version_info[:2] == (3, 12)
assert sysconfig.get_config_h_filename()' >/dev/null 2>&1
}

ensure_venv() {
  VENV="$ROOT/.venv"
  PY="$VENV/bin/python"
  if [ ! -x "$PY" ] || ! "$PY" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
    local base
    if ! base=$(find_python312); then
      cat >&2 <<'MSG'
error: CPython 3.12 not found.
  Looked for: $VELMORA_PYTHON, python3.12 on PATH, and pyenv's versions/3.12*.
  Debian's apt has no CPython 3.12. Install one, for example with pyenv:
    curl -fsSL https://pyenv.run | bash     # then restart the shell
    pyenv install 3.12
  (pyenv needs: build-essential libssl-dev zlib1g-dev libbz2-dev libreadline-dev
   libsqlite3-dev libffi-dev liblzma-dev), or build it from python.org's sources.
  Then run this command again, or point VELMORA_PYTHON at the interpreter.
MSG
      exit 1
    fi
    log "creating .venv with $base"
    rm -rf "$VENV"
    "$base" -m venv "$VENV"
  fi
  # Reinstall only when the package list changed.
  local stamp="$VENV/.velmora-packages"
  if [ "$(cat "$stamp" 2>/dev/null)" != "${PY_PACKAGES[*]}" ]; then
    log "installing Python packages: ${PY_PACKAGES[*]}"
    "$PY" -m pip install -q --disable-pip-version-check "${PY_PACKAGES[@]}"
    echo "${PY_PACKAGES[*]}" > "$stamp"
  fi
}

# The configuration of build/release, shared by scripts/test and scripts/demo so
# that what one of them built the other finds up to date.
RELEASE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)

# cmake_configure DIR [extra cmake args...]: configures DIR when it has no
# build yet or when the arguments differ from those of its last configuration
# (starting from a fresh cache, so that dropped -D options are gone too).
cmake_configure() {
  local dir="$1"
  shift
  local args=(-S "$ROOT" -B "$dir" -G Ninja -DPython3_EXECUTABLE="$PY" "$@")
  local stamp="$dir/.velmora-configure"
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${args[*]}" ]; then
    rm -f "$dir/CMakeCache.txt" "$stamp"
    cmake "${args[@]}" >/dev/null || return 1
    echo "${args[*]}" > "$stamp"
  fi
}

# cmake_build DIR [extra cmake args...]: configures DIR as cmake_configure does,
# then builds everything in it.
cmake_build() {
  cmake_configure "$@" || return 1
  cmake --build "$1" -j"$(build_jobs)"
}
