# make        builds build/glimmerfold, its tests and the test edition build/glimmerfold-testext
# make demo   installs what is needed, builds, and runs Glimmerfold on the demo estate
# make test   installs what is needed, builds, and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build demo test setup clean

all: build

$(BUILD)/build.ninja:
	@./scripts/setup --check
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

setup:
	./scripts/setup

demo: setup
	$(MAKE) $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target glimmerfold
	$(BUILD)/glimmerfold -demo

test: setup
	./scripts/test

clean:
	rm -rf build build-asan build-tsan build-fuzz
