/** The utility classes the pages use; content globs come from the build. */
module.exports = {
  content: [],
  darkMode: "media",
  theme: { extend: {} },
  plugins: [],
};
