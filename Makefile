# The two commands of the README, each doing all set-up on a fresh Debian machine:
#   make demo   the system's main job
#   make test   build everything and run every test
# SAN=1 builds with ASan+UBSan (SAN=thread: TSan) in a folder of its own.

JOBS   ?= $(shell nproc)
SAN    ?=
ifeq ($(SAN),1)
  BUILD ?= build-asan
  SANITIZE := address
else ifeq ($(SAN),thread)
  BUILD ?= build-tsan
  SANITIZE := thread
else
  BUILD ?= build
  SANITIZE :=
endif

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSANITIZE=$(SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The tests run the programs scripts/install-deps installed, found before anything earlier in the
# caller's PATH: a version manager's shims there cost a fork storm per call (a python3 through
# pyenv's took half a second) and lack the Debian modules the tests import.
TEST_PATH := /usr/sbin:/usr/bin:/sbin:/bin:$(PATH)

# One test more than processors: many tests spend part of their time waiting on a timer or a
# peer, and the extra one keeps the processors busy meanwhile.
test: build
	@cd $(BUILD) && PATH='$(TEST_PATH)' ctest --output-on-failure -j $$(( $(JOBS) + 1 ))

demo: build
	@scripts/demo $(BUILD)

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf build build-asan build-tsan
