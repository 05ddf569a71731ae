# The two commands of the README, each doing its own set-up on a fresh Debian
# machine: the system packages through apt-get, the Python packages into a
# project virtual environment (.venv), then build and run. A fresh Debian
# refuses `pip install` into its own Python (externally managed), so nothing
# here installs outside .venv.

# The interpreter that creates .venv; every Python command then runs in .venv.
PYTHON ?= python3
VENV := .venv
VENV_BIN := $(CURDIR)/$(VENV)/bin
VENV_PYTHON := $(VENV_BIN)/python
PIP := $(VENV_PYTHON) -m pip --disable-pip-version-check
# cmake, ctest, ninja and clang-format come from .venv too (Debian 12's cmake
# is older than CMakeLists.txt asks for).
export PATH := $(VENV_BIN):$(PATH)

# g++ and the Python headers build the extension; python3-venv is Debian's
# split-out part of venv that bootstraps pip into a new environment.
APT_PACKAGES := g++ python3-dev python3-venv libre2-dev libmimalloc-dev libicu-dev libgtest-dev pkg-config
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)
CLANG_FORMAT_VERSION := 23.1.5

# Stamps: the Python build tools are installed again only when this file
# changes, not on every run.
TOOLS_STAMP := $(VENV)/.build-tools
CPP_BUILD := build/cpp
CTEST := ctest --output-on-failure --parallel $(shell nproc 2>/dev/null || echo 2)

.PHONY: all system-packages venv install fuzz-tools test test-python test-cpp test-asan test-tsan \
  demo bench fuzz fuzz-build format clean distclean

all: install

# System packages, installed only when one is missing. dpkg-query's status
# word is the test: `dpkg -s` also succeeds for a removed package whose
# configuration files remain.
system-packages:
	@missing=$$(for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${db:Status-Status}' $$p 2>/dev/null | grep -qx installed || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  command -v apt-get >/dev/null || { \
	    echo "error: apt-get not found; install these packages by hand:" $$missing >&2; exit 1; }; \
	  if [ -n "$(SUDO)" ] && ! command -v sudo >/dev/null; then \
	    echo "error: not root and no sudo; as root run: apt-get install" $$missing >&2; exit 1; \
	  fi; \
	  echo "Installing system packages:" $$missing; \
	  $(SUDO) apt-get update && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

# The environment is made once; a failed attempt leaves nothing behind, so the
# next run starts over instead of finding a half-made .venv.
$(VENV_PYTHON): | system-packages
	$(PYTHON) -m venv $(VENV) || { rm -rf $(VENV); exit 1; }

$(TOOLS_STAMP): $(VENV_PYTHON) Makefile
	$(PIP) install --quiet "scikit-build-core>=0.9" cmake ninja
	touch $@

venv: $(TOOLS_STAMP)

# Builds and installs the package into .venv (incremental: the build
# directory is kept).
install: venv
	$(PIP) install --quiet --no-build-isolation ".[test,pandas,xlsx,parquet]"

# atheris (the fuzzing engine) ships wheels for common platforms only; where
# it cannot be installed, the fuzz smoke tests skip and say why. Installed on
# its own (the package's `fuzz` extra names the same requirement), so that
# the package is not built a second time.
fuzz-tools: install
	@$(PIP) install --quiet "atheris>=2.3" 2>/dev/null || \
	  echo "note: atheris could not be installed; the fuzz smoke tests will be skipped"

test-python: install fuzz-tools
	$(VENV_PYTHON) -m pytest -q tests

test-cpp: venv
	cmake -S . -B $(CPP_BUILD) -G Ninja -DPYVORLAN_BUILD_TESTS=ON -DPYVORLAN_BUILD_MODULE=OFF
	cmake --build $(CPP_BUILD)
	$(CTEST) --test-dir $(CPP_BUILD)

test: test-python test-cpp

# The core tests under AddressSanitizer and UBSan, and under ThreadSanitizer
# (slow; not part of `make test`).
# Then the Python tests against the extension built the same way, loaded
# from build/asan-site ahead of the one in .venv; the sanitizer runtimes are
# preloaded, as the interpreter itself is not built with them.
ASAN_SITE := build/asan-site
ASAN_PRELOAD = $(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)

test-asan: install
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPYVORLAN_BUILD_TESTS=ON \
	  -DPYVORLAN_BUILD_MODULE=OFF -DPYVORLAN_SANITIZE=address
	cmake --build build/asan
	$(CTEST) --test-dir build/asan
	$(PIP) install --quiet --no-build-isolation --no-deps --upgrade --target $(ASAN_SITE) \
	  -C cmake.define.PYVORLAN_SANITIZE=address -C cmake.build-type=Debug \
	  -C build-dir=build/asan-module .
	PYTHONPATH=$(ASAN_SITE) LD_PRELOAD="$(ASAN_PRELOAD)" ASAN_OPTIONS=detect_leaks=0 \
	  $(VENV_PYTHON) -m pytest -q -p no:cacheprovider tests

test-tsan: venv
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYVORLAN_BUILD_TESTS=ON \
	  -DPYVORLAN_BUILD_MODULE=OFF -DPYVORLAN_SANITIZE=thread
	cmake --build build/tsan
	TSAN_OPTIONS=halt_on_error=1 $(CTEST) --test-dir build/tsan

# The command line on the weather layout, from a CSV file and a workbook at
# once, then the picture of what the pattern did to the workbook's sheet
# (also written as HTML), then the Python road through all five layouts.
DEMO_OUT := build/demo

demo: install
	@mkdir -p $(DEMO_OUT)
	@echo "== pyvorlan extract examples/weather_header.opn examples/weather_header.csv examples/weather_stations.xlsx"
	$(VENV_BIN)/pyvorlan extract examples/weather_header.opn examples/weather_header.csv \
	  examples/weather_stations.xlsx -o $(DEMO_OUT)/weather.csv
	@cat $(DEMO_OUT)/weather.csv
	@echo "== pyvorlan explain examples/weather_header.opn examples/weather_stations.xlsx"
	$(VENV_BIN)/pyvorlan explain examples/weather_header.opn examples/weather_stations.xlsx \
	  --html $(DEMO_OUT)/weather.html
	@echo "== examples/demo.py: the five layouts through the Python classes"
	$(VENV_PYTHON) examples/demo.py

# Every benchmark runs even when an earlier one misses its target (a script
# says met/MISSED itself and exits non-zero on a miss); the run fails at the
# end, naming the scripts that failed.
bench: install
	@failed=""; \
	for b in bench/[!_]*.py; do \
	  echo "== $$b"; $(VENV_PYTHON) $$b || failed="$$failed $$b"; \
	done; \
	if [ -n "$$failed" ]; then echo "bench: failed:$$failed" >&2; exit 1; fi

# Coverage-guided fuzzing of the OPN compiler, the compile/serialize round
# trip, the CSV reader and the road from a pattern text to records (match,
# match_many, interpret), FUZZ_SECONDS each; corpora are kept in
# build/fuzz/<target>, and a crashing input is written to the working
# directory (crash-<hash>), to become a regression case.
#
# The fuzzers run against an extension built apart, with clang's libFuzzer
# coverage instrumentation and AddressSanitizer, so that the coverage that
# steers them is the C++ core's and not only the Python harness's. clang 19
# is Debian 12's first clang that compiles the core (libstdc++ 12 offers
# std::expected only to compilers with full C++20 concepts). atheris ships
# the sanitizer and libFuzzer runtime, preloaded because the interpreter is
# not built with it. The smoke runs in `make test` use the ordinary build.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := compile round_trip csv interpret
FUZZ_CLANG_VERSION := 19
FUZZ_BUILD := build/fuzz-native
FUZZ_SITE := $(FUZZ_BUILD)/site

FUZZ_APT_PACKAGES := clang-$(FUZZ_CLANG_VERSION) libclang-rt-$(FUZZ_CLANG_VERSION)-dev

fuzz-build: install
	@missing=$$(for p in $(FUZZ_APT_PACKAGES); do \
	  dpkg-query -W -f='$${db:Status-Status}' $$p 2>/dev/null | grep -qx installed || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  $(SUDO) apt-get update && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
	$(PIP) install --quiet "atheris>=2.3"
	CC=clang-$(FUZZ_CLANG_VERSION) CXX=clang++-$(FUZZ_CLANG_VERSION) \
	  cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DPython_EXECUTABLE=$(VENV_PYTHON) -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" \
	  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address
	cmake --build $(FUZZ_BUILD) --target _core
	rm -rf $(FUZZ_SITE) && mkdir -p $(FUZZ_SITE)
	cp -r python/pyvorlan $(FUZZ_SITE)/ && cp $(FUZZ_BUILD)/_core*.so $(FUZZ_SITE)/pyvorlan/

fuzz: fuzz-build
	@runtime=$$($(VENV_PYTHON) -c "import atheris, os; print(os.path.join(atheris.path(), 'asan_with_fuzzer.so'))"); \
	for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz_$$t"; mkdir -p build/fuzz/$$t; \
	  PYTHONPATH=$(FUZZ_SITE) LD_PRELOAD=$$runtime ASAN_OPTIONS=detect_leaks=0 \
	    $(VENV_PYTHON) fuzz/fuzz_$$t.py -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build/fuzz/$$t || exit 1; \
	done

# The pinned clang-format in .venv, whatever else the machine has, so that
# everyone formats alike.
format: $(VENV_PYTHON)
	@[ "$$(clang-format --version 2>/dev/null | grep -o '[0-9][0-9.]*' | head -1)" = "$(CLANG_FORMAT_VERSION)" ] || \
	  $(PIP) install --quiet clang-format==$(CLANG_FORMAT_VERSION)
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/cpp/*.cpp' 'tests/cpp/*.hpp')

# `clean` drops the build trees; `distclean` also drops .venv.
clean:
	rm -rf build

distclean: clean
	rm -rf $(VENV)
