const root = document.getElementById("root");
const greeting = "Привет, \"мир\"?? \\ ??= \u0000";
for (let i = 0; i < 40; i++) {
  const line = document.createElement("p");
  line.textContent = `${greeting} #${i}`;
  root.append(line);
}
