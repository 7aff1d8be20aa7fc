# make run    installs what the program needs, builds the program and
#             starts it in the current directory
# make test   adds what the tests need, builds everything, runs every test
# make check  adds the suite as a normal user (under an unprivileged user
#             when run as root), the sanitizer build and the fuzzing smoke
#             runs (clang)
ROOT := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
BUILD := $(ROOT)/build
JOBS := $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

CONFIGURE := cmake -S $(ROOT) -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps deps-run deps-test deps-check build run test test-as-user check asan fuzz clean
all: build

# The packages of each step; each tier includes the ones before it.
deps: deps-check
deps-run:
	@$(ROOT)/scripts/install-deps run
deps-test:
	@$(ROOT)/scripts/install-deps test
deps-check:
	@$(ROOT)/scripts/install-deps check

# The program and what an install takes with it (the compressed manual
# page): a first configure leaves the tests out; a build that `make test`
# configured keeps them, but they are not built here.
build: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || $(CONFIGURE) -DSPANLET_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target spanlet spanlet_manpage

run: build
	@$(BUILD)/spanlet

test: deps-test
	@$(CONFIGURE) -DSPANLET_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The suite as a normal user runs it; as root, in a copy under an
# unprivileged user (scripts/test-as-user).
test-as-user: deps-test
	@$(ROOT)/scripts/test-as-user

asan: deps-test
	@cmake -S $(ROOT) -B $(ROOT)/build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSPANLET_SANITIZE=ON >/dev/null
	@cmake --build $(ROOT)/build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ROOT)/build-asan --output-on-failure -j $(JOBS)

fuzz: deps-check
	@CXX=clang++ cmake -S $(ROOT) -B $(ROOT)/build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPANLET_FUZZ=ON >/dev/null
	@cmake --build $(ROOT)/build-fuzz -j $(JOBS)
	@$(ROOT)/scripts/run-fuzzers $(ROOT)/build-fuzz $(FUZZ_SECONDS)

check: test test-as-user asan fuzz

# make deb    builds build/spanlet_VERSION_ARCH.deb and checks it with lintian
.PHONY: deb
deb: build
	@$(ROOT)/scripts/install-deps deb
	@deb=$$($(ROOT)/scripts/make-deb $(BUILD)) && echo "$$deb" && lintian "$$deb"

clean:
	rm -rf $(BUILD) $(ROOT)/build-asan $(ROOT)/build-fuzz
