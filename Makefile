# The two commands of the README, each doing its own set-up on a fresh machine.
PYTHON ?= python3
PIP := $(PYTHON) -m pip
APT_PACKAGES := libre2-dev libmimalloc-dev libicu-dev libgtest-dev pkg-config
CPP_BUILD := build/cpp

.PHONY: all deps install test test-python test-cpp test-asan test-tsan demo bench format clean

all: install

# System libraries, installed only when one is missing.
deps:
	@if ! dpkg -s $(APT_PACKAGES) >/dev/null 2>&1; then \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $(APT_PACKAGES); \
	fi
	@$(PIP) install --quiet --disable-pip-version-check "scikit-build-core>=0.9" cmake ninja

# Builds and installs the package (incremental: the build directory is kept).
install: deps
	$(PIP) install --quiet --disable-pip-version-check --no-build-isolation ".[test,pandas]"

test-python: install
	$(PYTHON) -m pytest -q tests

test-cpp: deps
	cmake -S . -B $(CPP_BUILD) -G Ninja -DPYVORLAN_BUILD_TESTS=ON -DPYVORLAN_BUILD_MODULE=OFF
	cmake --build $(CPP_BUILD)
	ctest --test-dir $(CPP_BUILD) --output-on-failure

test: test-python test-cpp

# The core tests under AddressSanitizer and UBSan, and under ThreadSanitizer
# (slow; not part of `make test`).
test-asan: deps
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPYVORLAN_BUILD_TESTS=ON \
	  -DPYVORLAN_BUILD_MODULE=OFF -DPYVORLAN_SANITIZE=address
	cmake --build build/asan
	ctest --test-dir build/asan --output-on-failure

test-tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYVORLAN_BUILD_TESTS=ON \
	  -DPYVORLAN_BUILD_MODULE=OFF -DPYVORLAN_SANITIZE=thread
	cmake --build build/tsan
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure

demo: install
	$(PYTHON) examples/demo.py

bench: install
	@for b in bench/[!_]*.py; do echo "== $$b"; $(PYTHON) $$b || exit 1; done

format:
	@command -v clang-format >/dev/null || $(PIP) install --quiet --disable-pip-version-check clang-format==23.1.5
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/cpp/*.cpp')

clean:
	rm -rf build
