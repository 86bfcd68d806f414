"""The installed package imports where Debian's Python looks for it, with nothing set but what
a user sets for the prefix they chose."""

import os
import subprocess
import sys
import sysconfig

import pytest

BUILD = os.environ.get("CARTREACH_BUILD_DIR")
CMAKE = os.environ.get("CARTREACH_CMAKE", "cmake")
VERSION = f"python{sys.version_info.major}.{sys.version_info.minor}"

pytestmark = pytest.mark.skipif(not BUILD, reason="CARTREACH_BUILD_DIR names no build")


def install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = str(destdir)
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix), "--component", "python"],
                   check=True, env=env, stdout=subprocess.DEVNULL)


def fresh_import(cwd, home=None, **variables):
    """A new interpreter, away from the build, with only PATH, HOME and the variables set."""
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home or cwd)}
    env.update({name: str(value) for name, value in variables.items()})
    return subprocess.run(
        [sys.executable, "-c",
         "import cartreach; help(cartreach.Arm); help(cartreach); print(cartreach.__file__)"],
        cwd=cwd, env=env, capture_output=True, text=True)


def test_a_user_prefix_is_found_through_pythonuserbase(tmp_path):
    base = tmp_path / "home" / ".local"
    install(base)
    assert (base / "lib" / VERSION / "site-packages" / "cartreach" / "__init__.py").is_file()
    result = fresh_import(tmp_path, PYTHONUSERBASE=base)
    assert result.returncode == 0, result.stderr
    assert "class Arm" in result.stdout and "move_to" in result.stdout
    assert "plot" in result.stdout
    assert result.stdout.rstrip().splitlines()[-1].startswith(str(base))
    # The README's line: ~/.local is the user base when nothing names another.
    result = fresh_import(tmp_path, home=tmp_path / "home")
    assert result.returncode == 0, result.stderr
    assert result.stdout.rstrip().splitlines()[-1].startswith(str(base))


def test_debians_own_prefix_is_its_dist_packages(tmp_path):
    root = tmp_path / "root"
    install("/usr", destdir=root)
    packages = root / "usr" / "lib" / "python3" / "dist-packages"
    assert sorted(p.name for p in (packages / "cartreach").iterdir() if p.suffix == ".py") == [
        "__init__.py", "arm.py", "plot.py"]
    assert any(p.name.startswith("_cartreach.") for p in (packages / "cartreach").iterdir())
    result = fresh_import(tmp_path, PYTHONPATH=packages)
    assert result.returncode == 0, result.stderr
    assert result.stdout.rstrip().splitlines()[-1].startswith(str(packages))


def test_another_prefix_is_its_site_packages_on_pythonpath(tmp_path):
    prefix = tmp_path / "opt"
    install(prefix)
    packages = prefix / "lib" / VERSION / "site-packages"
    result = fresh_import(tmp_path, PYTHONPATH=packages)
    assert result.returncode == 0, result.stderr
    assert result.stdout.rstrip().splitlines()[-1].startswith(str(packages))


@pytest.mark.skipif("deb_system" not in sysconfig.get_scheme_names(), reason="not Debian's Python")
def test_usr_local_is_where_debians_python_looks_there(tmp_path):
    root = tmp_path / "root"
    install("/usr/local", destdir=root)
    assert (root / "usr" / "local" / "lib" / VERSION / "dist-packages" / "cartreach" /
            "__init__.py").is_file()
