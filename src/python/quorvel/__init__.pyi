# Type hints of the quorvel package, for editors and type checkers.
import os
from typing import Any, Iterable, Literal, Mapping, Sequence, Union, overload

import numpy as np
import numpy.typing as npt
import scipy.sparse

_Matrix = Union[npt.ArrayLike, scipy.sparse.spmatrix, str, os.PathLike[str]]
_Path = Union[str, os.PathLike[str]]
_Point = Sequence[float]
_Coordinates = Union[Mapping[int, _Point], npt.ArrayLike, str]
_DofMap = Union[Sequence[tuple[int, int]], npt.ArrayLike, str]
_Labels = Iterable[Union[int, range]]
_Groups = Union[_Path, Mapping[str, Iterable[Union[int, tuple[int, int], range]]]]

class Error(Exception): ...
class InputError(Error, ValueError): ...
class InputTypeError(InputError, TypeError): ...
class ModelError(Error, ValueError): ...
class OutOfMemory(Error, MemoryError): ...
class EngineError(Error, RuntimeError): ...
class CheckWarning(UserWarning): ...

class Section:
    def __getitem__(self, key: str) -> Any: ...
    def keys(self) -> list[str]: ...
    def __getattr__(self, name: str) -> Any: ...

class Result(Section):
    json: dict[str, Any]
    rigid_body_mass_matrix: np.ndarray  # 6 x 6, about the reference
    inertia_about_cg: np.ndarray         # 3 x 3 tensor
    principal_moments: np.ndarray        # ascending
    principal_axes: np.ndarray           # 3 x 3, the axes as columns
    masses: Section                      # x, y, z, average
    centre_of_gravity: Section           # x, y, z relative to the reference
    checks: list[Section]                # key, title, value, limit, bound, warning, detail
    verdict: Section                     # checks, passed, failed (keys)
    model: Section
    notes: list[str]
    warnings: int

class CheckFailed(Error):
    result: Result
    checks: list[Section]
    def __init__(self, message: str, result: Result) -> None: ...

class Op4Matrix:
    name: str
    selector: str
    position: int
    form: int
    form_name: str
    matrix: scipy.sparse.csc_matrix

def mass_properties(
    M: _Matrix,
    K: _Matrix | None,
    node: int | None = ...,
    ref_point: _Point | None = ...,
    ref_node: int | None = ...,
    coordinates: _Coordinates | None = ...,
    support: str | None = ...,
    dof_map: _DofMap | None = ...,
    rotation_nodes: Mapping[int, int] | Sequence[tuple[int, int]] | None = ...,
    method: Literal["stiffness", "geometry", "both"] | None = ...,
    mass_unit: Literal["kg", "lbm", "lbf-s2/in"] | None = ...,
    engine: Literal["auto", "sparse", "iterative"] = ...,
    checks: Literal["raise", "warn", "ignore"] = ...,
    modal_grids: _Labels | None = ...,
    units: Literal["SI", "mm-t-s", "in-lbf-s"] | None = ...,
    groups: _Groups | None = ...,
    vtk: _Path | None = ...,
) -> Result: ...

def compare(a: Result | Mapping[str, Any] | _Path, b: Result | Mapping[str, Any] | _Path,
            tolerance: float = ...) -> Section: ...

@overload
def read_op4(path: _Path) -> list[Op4Matrix] | Op4Matrix: ...
@overload
def read_op4(path: _Path, name: str) -> Op4Matrix: ...
