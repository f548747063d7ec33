import { HomePage } from "../components/home/HomePage";

export function HomeRoute() {
  return <HomePage />;
}
