# Shared set-up of the benchmark runners (sourced, not run; expects ROOT).
# Benchmarks measure one build only: optimised, assertions off (Release), in
# build/bench-release, with the benchmark programs and the Python module; the
# Python peers live in their own environment, build/bench-venv.
source "$ROOT/scripts/lib/setup.sh"

BENCH_BUILD="$ROOT/build/bench-release"
BENCH_VENV="$ROOT/build/bench-venv"
BENCH_PY_PACKAGES=(networkx scipy igraph rustworkx 'kuzu==0.11.*')

# Builds build/bench-release (the module in $BENCH_BUILD/python, the programs
# in $BENCH_BUILD/bench).
bench_build() {
  ensure_system_packages
  ensure_venv
  cmake_build "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=ON \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_TOOLS=OFF >/dev/null
}

# Makes build/bench-venv with the peers (installed again only when the list changes).
bench_venv() {
  if [ ! -x "$BENCH_VENV/bin/python" ]; then
    log "creating $BENCH_VENV"
    "$PY" -c 'import sys, venv; venv.create(sys.argv[1], with_pip=True)' "$BENCH_VENV"
  fi
  local stamp="$BENCH_VENV/.velmora-bench-packages"
  if [ "$(cat "$stamp" 2>/dev/null)" != "${BENCH_PY_PACKAGES[*]}" ]; then
    log "installing the peers: ${BENCH_PY_PACKAGES[*]}"
    "$BENCH_VENV/bin/python" -m pip install -q --disable-pip-version-check "${BENCH_PY_PACKAGES[@]}"
    echo "${BENCH_PY_PACKAGES[*]}" > "$stamp"
  fi
}

# Runs a Python benchmark in the peers' environment against the Release module.
run_python_bench() {
  local script="$1"
  shift
  bench_build
  bench_venv
  PYTHONPATH="$BENCH_BUILD/python" VELMORA_BUILD_PYTHON_DIR="$BENCH_BUILD/python" VELMORA_BENCH_VENV="$BENCH_VENV" \
    "$BENCH_VENV/bin/python" "$ROOT/bench/python/$script" "$@"
}
