// The hello plugin's front-end, written as the window loads it: plain
// JavaScript, no build step. One slot view, a greeting in the status bar.
export function activate(ctx) {
  ctx.slots.register({
    slot: "statusBar",
    view: "hello-greeting",
    render: () => {
      const greeting = document.createElement("span");
      greeting.textContent = "Hello from a plugin";
      return greeting;
    },
  });
}
