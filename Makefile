# Two entry points for a fresh Debian 12 machine:
#   make run    installs what is missing, builds, starts Quillmere
#   make test   installs what is missing, builds, runs the whole test suite
#   make bench  builds the benchmarks too (they are left out of run and test)
#   make install PREFIX=/opt/quillmere   installs the built program into a prefix
#   make package                         builds a Release build and its Debian package in build-release/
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
# ON only for make bench: the benchmarks cost build time that no test needs.
BENCH ?= OFF

PREFIX ?= /usr/local
RELEASE_BUILD ?= build-release

.PHONY: deps configure build test run bench install package clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DQM_BUILD_BENCH=$(BENCH) $(CMAKE_FLAGS) >/dev/null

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

bench:
	@$(MAKE) --no-print-directory build BENCH=ON
	@echo "Benchmarks built in $(BUILD)/bench. Peer comparisons: scripts/bench-folder-sync, scripts/bench-file-reviewer,"; \
	echo "scripts/bench-photo-archive, bench/*/*.sh; window stalls: $(BUILD)/bench/*/*_stall_bench."

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip

package: deps
	@cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)
	@cd $(RELEASE_BUILD) && cpack -G DEB

clean:
	rm -rf build build-asan $(RELEASE_BUILD)
