// The one Solid instance of the window.
export * from "solid-js";
