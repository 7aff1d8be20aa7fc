# make run    installs what is missing, builds, and starts Spanlet here
# make test   the same, then runs every test
# make check  adds the sanitizer build and the fuzzing smoke runs
ROOT := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
BUILD := $(ROOT)/build
JOBS := $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test check asan fuzz clean
all: build

deps:
	@$(ROOT)/scripts/install-deps

build: deps
	@cmake -S $(ROOT) -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/spanlet

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

asan: deps
	@cmake -S $(ROOT) -B $(ROOT)/build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSPANLET_SANITIZE=ON >/dev/null
	@cmake --build $(ROOT)/build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ROOT)/build-asan --output-on-failure -j $(JOBS)

fuzz: deps
	@CXX=clang++ cmake -S $(ROOT) -B $(ROOT)/build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPANLET_FUZZ=ON >/dev/null
	@cmake --build $(ROOT)/build-fuzz -j $(JOBS)
	@$(ROOT)/scripts/run-fuzzers $(ROOT)/build-fuzz $(FUZZ_SECONDS)

check: test asan fuzz

# make deb    builds build/spanlet_VERSION_ARCH.deb and checks it with lintian
.PHONY: deb
deb: build
	@$(ROOT)/scripts/install-deps deb
	@deb=$$($(ROOT)/scripts/make-deb $(BUILD)) && echo "$$deb" && lintian "$$deb"

clean:
	rm -rf $(BUILD) $(ROOT)/build-asan $(ROOT)/build-fuzz
