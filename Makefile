# make        builds build/glimmerfold, its tests and the test edition build/glimmerfold-testext
# make demo   installs what is needed, builds, and runs Glimmerfold on the demo estate
# make test   installs what is needed, builds, and runs every test (as root,
#             the Debian packages' install test too)
# make package  builds the Debian packages glimmerfold and glimmerfold-pro
#             into build-package/packages/ (packaging/README.md)
BUILD ?= build
PACKAGE_BUILD ?= build-package
JOBS ?= $(shell nproc)

.PHONY: all build demo test setup package clean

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

# The packages' test installs and removes them; it runs only when allowed.
test: setup
	GF_PACKAGE_TEST=$${GF_PACKAGE_TEST:-1} ./scripts/test

# A build of its own with the flags of a Debian build (optimised, hardened).
package: setup
	DEB_BUILD_MAINT_OPTIONS=hardening=+all; export DEB_BUILD_MAINT_OPTIONS; \
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DGF_TESTS=OFF -DGF_BENCH=OFF -DGF_WERROR=OFF \
	  -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -rf $(PACKAGE_BUILD)/packages
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls -l $(PACKAGE_BUILD)/packages/*.deb

clean:
	rm -rf build build-asan build-tsan build-fuzz $(PACKAGE_BUILD)
