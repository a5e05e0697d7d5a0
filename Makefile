# The two commands of the README: `make run` builds and starts Spotlumen, `make test` builds and
# runs every test. Both first install what is missing (tools/setup.sh).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build setup bench format clean

setup:
	@tools/setup.sh $(BUILD)

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@tools/run.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@tools/bench.sh $(BUILD)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf $(BUILD)
