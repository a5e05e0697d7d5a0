# The two commands of the README: `make run` builds and starts Spotlumen, `make test` builds and
# runs every test. Both first install what is missing (tools/setup.sh).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build configure setup bench format clean

setup:
	@tools/setup.sh $(BUILD)

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what running needs: the program and the screenshot tool of the virtual desktop.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target spotlumen spotlumen-screenshot
	@tools/run.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@tools/bench.sh $(BUILD)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf $(BUILD)
