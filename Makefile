# Two entry points for a fresh Debian 12 machine:
#   make run    installs what is missing, builds, starts Quillmere
#   make test   installs what is missing, builds, runs the whole test suite
# SANITIZE=1 builds everything with AddressSanitizer and UndefinedBehaviorSanitizer.

SANITIZE ?= 0
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DQM_SANITIZE=ON
else
BUILD ?= build
endif
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Tests never see the user's real home or data folder.
test: build
	@tmp=$$(mktemp -d); mkdir -p $$tmp/home $$tmp/data; \
	HOME=$$tmp/home XDG_DATA_HOME=$$tmp/data QT_QPA_PLATFORM=offscreen \
	  ctest --test-dir $(BUILD) --output-on-failure --timeout 600 -j $(JOBS); rc=$$?; \
	rm -rf $$tmp; exit $$rc

run: build
	@if [ -x $(BUILD)/src/app/quillmere ]; then \
	  exec $(BUILD)/src/app/quillmere; \
	else \
	  echo "The Quillmere window is not built yet: this build has the libraries and their tests only."; \
	fi

bench: build
	@if [ -x scripts/run-benchmarks ]; then bash scripts/run-benchmarks $(BUILD); \
	else echo "No benchmarks yet."; fi

clean:
	rm -rf build build-asan
