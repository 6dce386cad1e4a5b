# Every target installs the Debian packages it needs first (scripts/install-deps).
SANITIZE ?=
JOBS ?= $(shell nproc)
comma := ,
# `make test CXX=clang++-19` builds with that compiler in a directory of its
# own (build-clang++-19); the default build uses the system's g++.
ifeq ($(origin CXX),command line)
COMPILER_SUFFIX := -$(notdir $(CXX))
CMAKE_COMPILER := -DCMAKE_CXX_COMPILER=$(CXX)
DEPS_EXTRA := $(if $(findstring clang,$(CXX)),clang)
endif
ifeq ($(SANITIZE),)
BUILD_DIR ?= build$(COMPILER_SUFFIX)
else
BUILD_DIR ?= build-$(subst $(comma),-,$(SANITIZE))$(COMPILER_SUFFIX)
endif
CTEST_ARGS ?=
# ccache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
# Units compiled against a precompiled header (cmake/pch.cmake) are cached
# only with this sloppiness: the header is made in the build directory during
# the build, and ccache cannot see __DATE__ or __TIME__ through it (no source
# here uses them).
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# ccache hashes every header a unit includes, the 70-100 MB precompiled
# header among them, once per unit: about 1 s of CPU for each hit or miss.
# Its inode cache keeps each file's hash (by device, inode, size and times)
# for the next unit: a hit then costs under 0.1 s.
export CCACHE_INODECACHE := true

.PHONY: deps configure build release test e2e soak check-headers check-configure format check-format demo bench bench-build build-report fuzz fuzz-configure fuzz-seeds clean

deps:
	@bash scripts/install-deps $(DEPS_EXTRA)

BUILD_TYPE ?= RelWithDebInfo
# WERROR=ON turns warnings into errors (CI does).
WERROR ?= OFF

# Precompiled standard headers (cmake/pch.cmake) pay on few cores and cost
# on many: on this project's 8-core machine the same units cost 0.87 of
# their CPU with them at 2 jobs, 0.98 at 4 and 1.27 at 8, where the
# compilers contend for the memory the header is mapped into. So a build of
# four jobs or fewer (CI's 2-core case) takes them; PCH=ON or OFF chooses.
PCH ?= $(shell [ "$(JOBS)" -le 4 ] 2>/dev/null && echo ON || echo OFF)

CONFIGURE_ARGS = -G Ninja -DZYX_SANITIZE=$(SANITIZE) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DZYX_WERROR=$(WERROR) -DZYX_PCH=$(PCH) $(CMAKE_COMPILER)
# cmake runs only when the build directory is new, its options changed or
# another commit is checked out (the programs' version names the commit):
# each run regenerates about 1,800 targets (10 s) and gives the version
# source a new build time, which relinks every program. A changed
# CMakeLists.txt or a new source in a package regenerates through ninja.
configure: deps
	@stamp='$(CONFIGURE_ARGS)'" $$(git rev-parse HEAD 2>/dev/null)"; \
	if [ -f $(BUILD_DIR)/build.ninja ] && [ "$$(cat $(BUILD_DIR)/.configured 2>/dev/null)" = "$$stamp" ]; then exit 0; fi; \
	cmake -S . -B $(BUILD_DIR) $(CONFIGURE_ARGS) >/dev/null && printf '%s\n' "$$stamp" > $(BUILD_DIR)/.configured

# TARGETS: what to build instead of the default build (CI builds the default
# build and the benchmarks in one run: `TARGETS="all benchmarks"`).
TARGETS ?=
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) $(if $(TARGETS),--target $(TARGETS))

# The end-to-end run (label "e2e": a local testnet of the built programs)
# is outside `test`; `make e2e` builds it with the programs it spawns and
# runs it alone.
test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE '^e2e$$' $(CTEST_ARGS)

e2e: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target chain_e2e_test
	@cd $(BUILD_DIR) && ctest --output-on-failure -L '^e2e$$' $(CTEST_ARGS)

# The end-to-end run's crash rounds alone, as many as asked (each round a
# validator and its application killed with kill -9 while transfers flow,
# then started again; at the end a validator's data wiped): `make soak
# SOAK_ROUNDS=20`; about 40 s a round. `make e2e` runs two rounds.
SOAK_ROUNDS ?= 10
soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target chain_e2e_test
	@cd $(BUILD_DIR) && ZYX_SOAK_ROUNDS=$(SOAK_ROUNDS) ./chain/e2e/chain_e2e_test \
	  --gtest_filter='CrashRestart.*'

# Every header compiled alone (outside the default build).
check-headers: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target headers

# A machine of four cores or fewer builds with the precompiled headers and
# a larger one without: the choice this machine did not make is configured
# once into a scratch directory, so a fault in it shows here too.
check-configure: deps
	@other=$$([ "$(PCH)" = ON ] && echo OFF || echo ON); dir=$$(mktemp -d); \
	cmake -S . -B "$$dir" -G Ninja -DZYX_SANITIZE=$(SANITIZE) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DZYX_PCH=$$other \
	  $(CMAKE_COMPILER) >"$$dir.log" 2>&1 || { cat "$$dir.log"; rm -rf "$$dir" "$$dir.log"; exit 1; }; \
	rm -rf "$$dir" "$$dir.log"

# Every tracked .h and .cpp in the layout of .clang-format (clang-format
# 19); check-format changes nothing and lists the files that differ.
format:
	@bash scripts/install-deps format
	@bash scripts/format

check-format:
	@bash scripts/install-deps format
	@bash scripts/format --check

# The optimised build: the programs a user runs (the client, the engine, the
# test chain's application and the local chain's launcher) in Release
# (-O3), in build-release, the tree `make bench` also builds in. The default
# build (RelWithDebInfo, -Og) is the one `make test`, `make e2e` and CI
# build: one optimisation level each, so nothing compiles twice there.
# GCC 12 warns falsely at -O3 in the standard library's string and vector
# code, so warnings stay warnings in this tree.
RELEASE_DIR := build-release
USER_PROGRAMS := zyxcli zyx zyxapp zyx-local-chain
release: deps
	@$(MAKE) --no-print-directory build BUILD_DIR=$(RELEASE_DIR) BUILD_TYPE=Release WERROR=OFF TARGETS="$(USER_PROGRAMS)"

# The client's main job against a live local chain (scripts/local-chain):
# two keys, a transfer, both accounts with their proofs checked, the
# transaction, a balance through rest-server's Ethereum JSON-RPC; each step
# printed with its command, everything in build-release/demo-chain and
# stopped at the end. It runs the optimised build's programs.
demo: release
	@bash scripts/demo $(RELEASE_DIR)

# The benchmarks are outside the default build: `bench` builds them in Release
# and runs them; `bench-build` only compiles them in $(BUILD_DIR) (CI does,
# once, in the plain build).
bench: deps
	@bash scripts/install-deps bench
	@$(MAKE) --no-print-directory bench-build BUILD_DIR=$(RELEASE_DIR) BUILD_TYPE=Release
	@for b in $(RELEASE_DIR)/bench/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.05 || exit 1; done

bench-build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks

# libFuzzer over the decoders of outside input (fuzz/): Debian's clang 19
# with ASan and UBSan in build-fuzz, every program FUZZ_SECONDS seconds from
# its seeds; any finding fails. Not part of `test` or CI. FUZZ_JOBS
# programs run at once; FUZZ_TARGETS names some to run instead of all;
# FUZZ_FLAGS adds libFuzzer flags to every program's command line
# (FUZZ_FLAGS=-runs=0 runs the seeds once and stops).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?=
FUZZ_FLAGS ?=
FUZZ_SANITIZE := fuzzer-no-link,address,undefined
fuzz-configure:
	@bash scripts/install-deps fuzz
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 \
	  -DCMAKE_CXX_COMPILER=clang++-19 -DZYX_SANITIZE=$(FUZZ_SANITIZE) -DZYX_FUZZ=ON >/dev/null

fuzz: fuzz-configure
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@FUZZ_FLAGS='$(FUZZ_FLAGS)' bash fuzz/run build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Rewrites the seeds made from honest records (fuzz/corpus/*/gen-*), to be
# checked in after a format change.
fuzz-seeds: fuzz-configure
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_seed_gen
	@build-fuzz/fuzz/fuzz_seed_gen fuzz/corpus

# What the last build of $(BUILD_DIR) cost, from its .ninja_log.
build-report:
	@bash scripts/build-report $(BUILD_DIR)

clean:
	rm -rf build build-*
